// The embed notice: a small amber box under a card's badges or the editor's
// link field. Built once; `render(texts)` shows describeEmbedHealth's answer
// (or hides the box for null) and can run any number of times.
import { el } from '../../ui/el.js';

export function buildEmbedNoticeView() {
  const aviso = el('p', { class: 'embed-notice-aviso break-words' });
  const fallos = el('p', { class: 'embed-notice-fallos font-semibold break-words' });
  const root = el(
    'div',
    {
      class:
        'embed-notice hidden flex flex-col gap-0.5 p-2 rounded-xl border border-amber-300 dark:border-amber-500/40 bg-amber-50 dark:bg-amber-500/10 text-[11px] leading-snug text-amber-900 dark:text-amber-200',
      role: 'status',
    },
    fallos,
    aviso
  );
  return {
    root,
    render(texts) {
      root.classList.toggle('hidden', !texts);
      fallos.textContent = texts?.fallos ?? '';
      fallos.classList.toggle('hidden', !texts?.fallos);
      aviso.textContent = texts?.aviso ?? '';
      aviso.classList.toggle('hidden', !texts?.aviso);
    },
  };
}
