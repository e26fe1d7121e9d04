// The reminders' two views: the rotating circle in the title bar
// (`active-reminders`) and the full-screen viewer (`reminder-viewer-modal`).
// Markup is built once; the functions here only draw what they are given.
// Texts from other workstations go in as text.
import { apiFileUrl } from '../api/client.js';
import { byId, hide, show, svgIcon } from '../dom.js';
import { el, replaceChildren, safeUrl } from '../ui/el.js';

// An alarm clock on amber: next to the notification bell, a reminder must
// not look like one more bell.
const ALARM =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 text-white" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><circle cx="12" cy="13" r="7"/><path d="M12 10v3l2 2"/><path d="M5 4 2.5 6.5M19 4l2.5 2.5"/></svg>';
const ARROW = (d) =>
  `<svg xmlns="http://www.w3.org/2000/svg" class="w-5 h-5" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="${d}"/></svg>`;

const imageSrc = (record) => (record && record.imagen_url ? safeUrl(apiFileUrl(record.imagen_url)) : '');

// --- the bar

// Draws the circle for `count` reminders showing `record`; an empty bar for 0.
export function renderReminderCircle(count, record, onOpen) {
  const bar = byId('active-reminders');
  if (!bar) return;
  if (count === 0) {
    bar.replaceChildren();
    return;
  }
  const picture = el('span', {
    id: 'reminder-circle-picture',
    class: 'absolute inset-0 rounded-full overflow-hidden flex items-center justify-center transition-opacity duration-500',
  });
  const button = el(
    'button',
    {
      id: 'reminder-circle',
      type: 'button',
      title: 'Recordatorios',
      class: 'relative shrink-0 w-8 h-8 rounded-full bg-amber-500 ring-2 ring-amber-300/70 cursor-pointer',
      // A press on the circle never starts a window drag.
      on: {
        mousedown: (e) => e.stopPropagation(),
        click: (e) => {
          e.stopPropagation();
          onOpen();
        },
      },
    },
    picture,
    el(
      'span',
      {
        id: 'reminder-count',
        class:
          'absolute -top-1 -right-1 min-w-[16px] h-4 px-1 rounded-full bg-red-600 text-white text-[9px] font-bold leading-4 text-center',
      },
      String(count)
    )
  );
  bar.replaceChildren(button);
  showCirclePicture(record);
}

export function showCirclePicture(record) {
  const picture = byId('reminder-circle-picture');
  if (!picture) return;
  const src = imageSrc(record);
  picture.dataset.reminderId = String(record?.id ?? '');
  replaceChildren(picture, src ? el('img', { src, alt: '', class: 'w-full h-full object-cover' }) : svgIcon(ALARM));
}

export function fadeCircle(out) {
  const picture = byId('reminder-circle-picture');
  if (picture) picture.style.opacity = out ? '0' : '1';
}

// --- the viewer

export function buildViewer({ onPrev, onNext, onClose }) {
  const modal = byId('reminder-viewer-modal');
  if (!modal || byId('reminder-viewer-text')) return;
  modal.classList.add('bg-black/95');
  const img = el('img', {
    id: 'reminder-viewer-img',
    alt: 'Recordatorio',
    class: 'hidden max-h-[55vh] max-w-full rounded-xl object-contain cursor-zoom-in transition-transform duration-200',
    on: {
      click: (e) => {
        e.stopPropagation();
        const zoomed = img.dataset.zoomed === 'true';
        img.dataset.zoomed = String(!zoomed);
        img.style.transform = zoomed ? '' : 'scale(1.7)';
        img.classList.toggle('cursor-zoom-out', !zoomed);
        img.classList.toggle('cursor-zoom-in', zoomed);
        img.classList.toggle('relative', !zoomed);
        img.classList.toggle('z-10', !zoomed);
      },
    },
  });
  const nav = (id, d, fn, side) =>
    el(
      'button',
      {
        id,
        type: 'button',
        class: `absolute ${side} top-1/2 -translate-y-1/2 w-10 h-10 rounded-full flex items-center justify-center bg-white/10 hover:bg-white/20 text-white`,
        on: { click: fn },
      },
      svgIcon(ARROW(d))
    );
  replaceChildren(
    modal,
    el(
      'div',
      { class: 'relative w-full h-full flex flex-col items-center justify-center gap-3 px-12 py-6 text-white' },
      el(
        'div',
        { class: 'flex items-center gap-2' },
        el('h3', { class: 'text-lg font-bold' }, 'Recordatorio'),
        el('span', { id: 'reminder-viewer-counter', class: 'text-sm text-white/60' })
      ),
      img,
      el(
        'div',
        {
          id: 'reminder-viewer-text-container',
          class: 'hidden max-w-md max-h-[25vh] overflow-y-auto custom-scrollbar px-4 py-3 rounded-2xl bg-white/10',
        },
        el('p', { id: 'reminder-viewer-text', class: 'text-sm leading-relaxed whitespace-pre-line break-words' })
      ),
      el(
        'p',
        { id: 'reminder-viewer-countdown', class: 'hidden text-sm text-amber-300' },
        // The viewer stays until it is closed; the wait is for the button.
        'Podrás cerrarlo en ',
        el('span', { id: 'reminder-viewer-timer', class: 'font-bold' }),
        ' s'
      ),
      el(
        'button',
        {
          id: 'close-reminder-viewer-btn',
          type: 'button',
          class: 'px-6 py-2.5 rounded-xl bg-emerald-600 hover:bg-emerald-700 text-white text-sm font-semibold',
          on: { click: onClose },
        },
        'Cerrar'
      ),
      nav('reminder-viewer-prev', 'M15 18l-6-6 6-6', onPrev, 'left-2'),
      nav('reminder-viewer-next', 'M9 18l6-6-6-6', onNext, 'right-2')
    )
  );
}

// updateReminderModalUI
export function fillViewer(record, position, count) {
  byId('reminder-viewer-counter').textContent = `(${position + 1}/${count})`;
  const img = byId('reminder-viewer-img');
  img.dataset.zoomed = 'false';
  img.style.transform = '';
  const src = imageSrc(record);
  if (src) {
    img.src = src;
    show(img);
  } else {
    img.removeAttribute('src');
    hide(img);
  }
  const text = typeof record.mensaje === 'string' ? record.mensaje : '';
  byId('reminder-viewer-text').textContent = text;
  (text.trim() !== '' ? show : hide)(byId('reminder-viewer-text-container'));
}

export function setViewerCountdown(seconds) {
  const closeBtn = byId('close-reminder-viewer-btn');
  const line = byId('reminder-viewer-countdown');
  if (seconds > 0) {
    hide(closeBtn);
    byId('reminder-viewer-timer').textContent = String(seconds);
    show(line);
  } else {
    show(closeBtn);
    hide(line);
  }
}

export const showViewer = () => show(byId('reminder-viewer-modal'));
export const hideViewer = () => hide(byId('reminder-viewer-modal'));
export const viewerShown = () => {
  const m = byId('reminder-viewer-modal');
  return !!m && !m.classList.contains('hidden');
};
