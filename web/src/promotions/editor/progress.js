// The progress dialog every promotion save shows (one save, a batch of
// pictures), above the editor and the crop dialog.
import { byId, hide, show, svgIcon } from '../../dom.js';
import { el } from '../../ui/el.js';

const SPINNER = `<svg xmlns="http://www.w3.org/2000/svg" class="w-7 h-7 animate-spin" viewBox="0 0 24 24" fill="none" aria-hidden="true">
  <circle cx="12" cy="12" r="9" stroke="currentColor" stroke-width="3" class="opacity-20"/>
  <path d="M21 12a9 9 0 0 0-9-9" stroke="currentColor" stroke-width="3" stroke-linecap="round"/></svg>`;

let parts = null;

function build() {
  const modal = byId('upload-progress-modal');
  if (!modal) return null;
  if (parts) return parts;
  parts = {
    modal,
    title: el(
      'h3',
      { id: 'upload-progress-title', class: 'text-base font-bold text-neutral-800 dark:text-white' },
      'Guardando publicación...'
    ),
    detail: el(
      'p',
      { id: 'upload-progress-detail', class: 'mt-1 text-xs text-neutral-500 dark:text-neutral-400 break-words' },
      'Optimizando y subiendo archivo...'
    ),
    bar: el('div', {
      id: 'upload-progress-bar',
      class: 'h-full rounded-full bg-gradient-to-r from-emerald-500 to-teal-400 transition-all duration-300',
      style: { width: '10%' },
    }),
    status: el('span', { id: 'upload-progress-status' }, 'Iniciando...'),
    percent: el('span', { id: 'upload-progress-percent', class: 'font-semibold text-emerald-600 dark:text-emerald-400' }, '10%'),
  };
  modal.replaceChildren(
    el(
      'div',
      {
        class:
          'modal-anim w-full max-w-xs rounded-3xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-2xl p-6 text-center',
      },
      el(
        'div',
        {
          class:
            'w-14 h-14 mx-auto mb-4 rounded-full bg-emerald-100 dark:bg-emerald-500/15 text-emerald-600 dark:text-emerald-400 flex items-center justify-center',
        },
        svgIcon(SPINNER)
      ),
      parts.title,
      parts.detail,
      el('div', { class: 'mt-4 h-2.5 w-full rounded-full bg-neutral-100 dark:bg-neutral-800 overflow-hidden' }, parts.bar),
      el(
        'div',
        { class: 'mt-2 flex items-center justify-between text-[11px] text-neutral-500 dark:text-neutral-400' },
        parts.status,
        parts.percent
      )
    )
  );
  return parts;
}

/** Bar width: the percentage bounded to 0..100; the text: it rounded, with "%". */
export function progressLook(percent) {
  const n = Number(percent);
  const value = Number.isFinite(n) ? n : 0;
  return { width: `${Math.min(100, Math.max(0, value))}%`, text: `${Math.round(value)}%` };
}

export function showUploadProgress(title, detail, percent, status) {
  const p = build();
  if (!p) return;
  p.title.textContent = String(title ?? '');
  p.detail.textContent = String(detail ?? '');
  p.status.textContent = String(status ?? '');
  setUploadPercent(percent);
  show(p.modal);
}

// Moves the bar alone (an upload under way), leaving the texts.
export function setUploadPercent(percent) {
  const p = build();
  if (!p) return;
  const look = progressLook(percent);
  p.bar.style.width = look.width;
  p.percent.textContent = look.text;
}

export function hideUploadProgress() {
  hide(byId('upload-progress-modal'));
}
