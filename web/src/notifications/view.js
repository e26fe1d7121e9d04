// The notification side panel: its head and list are built once into
// #notif-panel; renderNotificaciones redraws the cards and the bell's badge.
import { byId, hide, show, svgIcon } from '../dom.js';
import { el, replaceChildren } from '../ui/el.js';
import { ICON_CROSS } from '../dialogs/icons.js';
import { isUnread, unreadCount } from './logic.js';
import { formatDateTime } from '../ui/dates.js';

const ICON_BELL =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 text-emerald-400" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M18 8a6 6 0 0 0-12 0c0 7-3 9-3 9h18s-3-2-3-9"/><path d="M13.7 21a2 2 0 0 1-3.4 0"/></svg>';

const CARD = 'notif-card p-3 rounded-xl border text-xs cursor-pointer transition-all duration-200 hover:scale-[1.02]';
const UNREAD =
  'bg-white dark:bg-neutral-800 border-emerald-400 dark:border-emerald-500/60 text-neutral-800 dark:text-neutral-100 font-medium shadow-md';
const READ =
  'bg-neutral-100 dark:bg-neutral-800/50 border-neutral-200 dark:border-neutral-700 text-neutral-500 dark:text-neutral-400 hover:bg-white dark:hover:bg-neutral-800 hover:shadow-sm';

// `onClose()` for the close button.
export function buildNotificationPanel({ onClose }) {
  const panel = byId('notif-panel');
  if (!panel || byId('notif-list')) return;
  replaceChildren(
    panel,
    el(
      'div',
      { class: 'shrink-0 flex items-center gap-2 px-4 py-3 bg-neutral-900 text-white' },
      svgIcon(ICON_BELL),
      el('h3', { class: 'flex-1 text-[11px] font-bold uppercase tracking-wider' }, 'Notificaciones'),
      el(
        'button',
        {
          id: 'close-notif-btn',
          type: 'button',
          title: 'Cerrar',
          class:
            'w-7 h-7 rounded-full flex items-center justify-center text-neutral-300 hover:text-white hover:bg-white/10 transition-colors',
          on: { click: onClose },
        },
        svgIcon(ICON_CROSS('w-4 h-4'))
      )
    ),
    el('div', { id: 'notif-list', class: 'flex-1 min-h-0 overflow-y-auto custom-scrollbar p-3 flex flex-col gap-3' })
  );
}

// The server writes notices for markup (names and reasons inside them come
// escaped). They are shown as the text that markup reads as: parsed in an
// inert document that runs and loads nothing, and only its text taken.
function noticeText(mensaje) {
  const doc = new DOMParser().parseFromString(String(mensaje ?? ''), 'text/html');
  return doc.body ? doc.body.textContent : '';
}

// `onOpen(notice)` runs for a click on a card.
export function renderNotificaciones(notifs, { onOpen }) {
  const list = byId('notif-list');
  if (list) {
    if (notifs.length === 0) {
      replaceChildren(list, el('p', { class: 'py-6 text-center text-xs text-neutral-400' }, 'Sin notificaciones'));
    } else {
      replaceChildren(
        list,
        notifs.map((n) =>
          el(
            'div',
            {
              class: `${CARD} ${isUnread(n) ? UNREAD : READ}`,
              dataset: { id: n.id, unread: isUnread(n) ? '1' : '0' },
              on: { click: () => onOpen(n) },
            },
            el('p', { class: 'notif-text break-words' }, noticeText(n.mensaje)),
            el('p', { class: 'mt-1.5 text-right text-[9px] text-neutral-400' }, formatDateTime(n.created_at))
          )
        )
      );
    }
  }
  renderBell(unreadCount(notifs));
}

export function renderBell(count) {
  const badge = byId('notif-badge');
  if (!badge) return;
  badge.textContent = String(count);
  (count > 0 ? show : hide)(badge);
}

export function slidePanel(open) {
  byId('notif-panel')?.classList.toggle('translate-x-full', !open);
}

export function panelOpen() {
  const panel = byId('notif-panel');
  return !!panel && !panel.classList.contains('translate-x-full');
}
