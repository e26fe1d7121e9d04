// The global alert (`global-msg-modal`): the text as plain text with its
// line breaks, an optional picture, and a close button held back for the
// alert's reading time. A second alert replaces the first and restarts the
// countdown with its own time.
import { apiFileUrl } from '../api/client.js';
import { byId, hide, show } from '../dom.js';
import { el, replaceChildren, safeUrl } from '../ui/el.js';
import { holdInFront, releaseFront } from '../window/alwaysOnTop.js';
import { readingSeconds, secondsBadge } from './reminders.js';

const ALERT_OPEN_DELAY_MS = 10;
const ALERT_CLOSE_MS = 300;

let countdown = null;
let closing = null;

function build() {
  const modal = byId('global-msg-modal');
  if (!modal || byId('global-msg-text')) return modal;
  replaceChildren(
    modal,
    el(
      'div',
      {
        id: 'global-msg-card',
        class:
          'w-full max-w-sm max-h-full overflow-y-auto no-scrollbar rounded-3xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-2xl p-5 transition-transform duration-300 scale-95',
      },
      el(
        'div',
        { class: 'flex items-center gap-2 mb-3' },
        el('span', { class: 'w-2.5 h-2.5 rounded-full bg-red-500 animate-pulse' }),
        el('h3', { class: 'text-base font-bold text-neutral-800 dark:text-white' }, 'Mensaje')
      ),
      el('p', {
        id: 'global-msg-text',
        class: 'text-sm leading-relaxed text-neutral-700 dark:text-neutral-200 whitespace-pre-line break-words',
      }),
      el(
        'div',
        { id: 'global-msg-img-container', class: 'hidden mt-3' },
        el('img', { id: 'global-msg-img', alt: 'Mensaje adjunto', class: 'mx-auto max-h-[300px] rounded-xl object-contain' })
      ),
      el(
        'button',
        {
          id: 'close-global-msg-btn',
          type: 'button',
          class:
            'mt-4 w-full flex items-center justify-center gap-2 py-2.5 rounded-xl bg-emerald-600 hover:bg-emerald-700 disabled:bg-neutral-400 disabled:cursor-not-allowed text-white text-sm font-semibold',
          on: { click: closeGlobalAlert },
        },
        'Cerrar',
        el('span', { id: 'global-msg-timer', class: 'hidden px-1.5 py-0.5 rounded-full bg-black/20 text-[11px] font-bold' })
      )
    )
  );
  return modal;
}

function stopCountdown() {
  if (countdown !== null) clearInterval(countdown);
  countdown = null;
}

function release() {
  stopCountdown();
  byId('close-global-msg-btn').disabled = false;
  hide(byId('global-msg-timer'));
}

// mostrarModalMensaje. `onRead` runs once the reading time is over (at once
// for an alert without one).
export function showGlobalAlert(alert, { onRead } = {}) {
  const modal = build();
  if (!modal) return;
  if (closing !== null) clearTimeout(closing);
  closing = null;
  byId('global-msg-text').textContent = typeof alert.mensaje === 'string' ? alert.mensaje : '';
  const img = byId('global-msg-img');
  const src = alert.imagen_url ? safeUrl(apiFileUrl(alert.imagen_url)) : '';
  if (src) {
    img.src = src;
    show(byId('global-msg-img-container'));
  } else {
    img.removeAttribute('src');
    hide(byId('global-msg-img-container'));
  }
  show(modal);
  holdInFront('alert');
  const card = byId('global-msg-card');
  setTimeout(() => card.classList.replace('scale-95', 'scale-100'), ALERT_OPEN_DELAY_MS);

  stopCountdown();
  let n = readingSeconds(alert.duracion_pantalla);
  const done = () => {
    release();
    if (onRead) onRead();
  };
  if (n <= 0) {
    done();
    return;
  }
  const button = byId('close-global-msg-btn');
  const timer = byId('global-msg-timer');
  button.disabled = true;
  timer.textContent = secondsBadge(n);
  show(timer);
  countdown = setInterval(() => {
    n -= 1;
    timer.textContent = secondsBadge(n);
    if (n <= 0) done();
  }, 1000);
}

export function closeGlobalAlert() {
  const modal = byId('global-msg-modal');
  const button = byId('close-global-msg-btn');
  if (!modal || !button || button.disabled) return;
  stopCountdown();
  byId('global-msg-card')?.classList.replace('scale-100', 'scale-95');
  closing = setTimeout(() => {
    closing = null;
    hide(modal);
    releaseFront('alert');
  }, ALERT_CLOSE_MS);
}
