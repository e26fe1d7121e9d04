// Passing notices in a column near the top of the window: oldest on top,
// each one gone 3.3 s after it came (3 s shown, 0.3 s fade).
import { byId, svgIcon } from '../dom.js';
import { ICON_CHECK_CIRCLE, ICON_EXCLAMATION_CIRCLE, ICON_INFO } from './icons.js';

const TOAST_SHOWN_MS = 3000;
const TOAST_FADE_MS = 300;

// A warning: nothing failed, but something is still to happen (sent once the
// server is reached, say). A notice: something happened that needs no action
// (a request came in, a command went to no one connected) — red would read as
// a failure. Any other type is an error.
const LOOKS = {
  success: { colour: 'bg-emerald-600', icon: ICON_CHECK_CIRCLE },
  warning: { colour: 'bg-amber-600', icon: ICON_EXCLAMATION_CIRCLE },
  info: { colour: 'bg-sky-700', icon: ICON_INFO },
  error: { colour: 'bg-red-600', icon: ICON_EXCLAMATION_CIRCLE },
};

// Toasts come in under the title bar, and under the tab strip while it
// shows, so they never cover the tabs.
function placeContainer(container) {
  const above = [byId('tab-bar'), document.querySelector('#main-widget > header')].find((e) => e && e.getClientRects().length > 0);
  if (above) container.style.top = `${Math.round(above.getBoundingClientRect().bottom) + 8}px`;
}

export function showToast(message, type = 'success') {
  const container = byId('toast-container');
  if (!container) return;
  placeContainer(container);
  const kind = Object.hasOwn(LOOKS, type) ? type : 'error';
  const look = LOOKS[kind];
  const box = document.createElement('div');
  box.className = `toast pointer-events-none flex items-center gap-2.5 max-w-full px-4 py-2.5 rounded-xl shadow-lg text-white text-sm font-medium ${look.colour} transition-all duration-300 -translate-y-4 opacity-0`;
  box.dataset.type = kind;
  box.appendChild(svgIcon(look.icon('w-5 h-5 shrink-0')));
  const text = document.createElement('span');
  text.className = 'min-w-0 break-words';
  text.textContent = message == null ? '' : String(message);
  box.appendChild(text);
  container.appendChild(box);

  requestAnimationFrame(() => {
    // Again now: what shows the tab strip (a login) may come right after.
    placeContainer(container);
    box.classList.remove('-translate-y-4', 'opacity-0');
    box.classList.add('translate-y-0', 'opacity-100');
  });
  setTimeout(() => {
    box.classList.remove('opacity-100');
    box.classList.add('opacity-0', 'scale-95');
    setTimeout(() => box.remove(), TOAST_FADE_MS);
  }, TOAST_SHOWN_MS);
}
