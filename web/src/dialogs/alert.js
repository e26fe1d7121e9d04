// The alert dialog: four looks by type, any other type looks like "info".
// The returned promise settles when "Aceptar" is pressed.
import { byId, show, hide, svgIcon } from '../dom.js';
import { ICON_CHECK, ICON_CROSS, ICON_INFO, ICON_WARNING } from './icons.js';

const ICON_BASE = 'w-14 h-14 mx-auto mb-4 rounded-full flex items-center justify-center';
const BUTTON_BASE = 'w-full py-2.5 rounded-xl text-white text-sm font-semibold shadow-md transition-colors';

const LOOKS = {
  success: {
    title: '¡Éxito!',
    icon: ICON_CHECK,
    iconClass: 'bg-emerald-100 text-emerald-600 dark:bg-emerald-500/15 dark:text-emerald-400',
    buttonClass: 'bg-emerald-600 hover:bg-emerald-700',
  },
  error: {
    title: 'Error',
    icon: ICON_CROSS,
    iconClass: 'bg-red-100 text-red-600 dark:bg-red-500/15 dark:text-red-400',
    buttonClass: 'bg-red-600 hover:bg-red-700',
  },
  info: {
    title: 'Información',
    icon: ICON_INFO,
    iconClass: 'bg-emerald-100 text-emerald-600 dark:bg-emerald-500/15 dark:text-emerald-400',
    buttonClass: 'bg-emerald-600 hover:bg-emerald-700',
  },
  warning: {
    title: 'Aviso',
    icon: ICON_WARNING,
    iconClass: 'bg-yellow-100 text-yellow-500 dark:bg-yellow-500/15 dark:text-yellow-400',
    buttonClass: 'bg-yellow-500 hover:bg-yellow-600',
  },
};

function alertLook(type) {
  return Object.hasOwn(LOOKS, type) ? LOOKS[type] : LOOKS.info;
}

export function showCustomAlert(message, type = 'info') {
  const modal = byId('custom-alert-modal');
  const okBtn = byId('custom-alert-ok-btn');
  if (!modal || !okBtn) return Promise.resolve();
  const look = alertLook(type);
  byId('custom-alert-title').textContent = look.title;
  byId('custom-alert-msg').textContent = message == null ? '' : String(message);
  const icon = byId('custom-alert-icon');
  icon.className = `${ICON_BASE} ${look.iconClass}`;
  icon.replaceChildren(svgIcon(look.icon('w-7 h-7')));
  okBtn.className = `${BUTTON_BASE} ${look.buttonClass}`;
  show(modal);

  return new Promise((resolve) => {
    const onOk = () => {
      okBtn.removeEventListener('click', onOk);
      hide(modal);
      resolve();
    };
    okBtn.addEventListener('click', onOk);
  });
}
