// A small modal card built in code (for dialogs that only staff see, so the
// page's markup stays as it is): a title, a text, optional content and a row
// of buttons. Built once per id and reused; every value is text.
import { byId } from '../dom.js';
import { el } from '../ui/el.js';

const OVERLAY = 'hidden fixed inset-0 flex items-center justify-center p-4 bg-black/60';
const CARD =
  'modal-anim w-full max-w-[18rem] rounded-3xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-2xl p-5 text-center';
export const BUTTON = {
  plain:
    'flex-1 min-w-0 py-2.5 px-2 rounded-xl bg-neutral-100 hover:bg-neutral-200 dark:bg-neutral-800 dark:hover:bg-neutral-700 text-neutral-700 dark:text-neutral-200 text-sm font-semibold transition-colors disabled:opacity-50',
  main: 'flex-1 min-w-0 py-2.5 px-2 rounded-xl bg-emerald-600 hover:bg-emerald-700 text-white text-sm font-semibold shadow-md transition-colors disabled:opacity-50',
  danger:
    'flex-1 min-w-0 py-2.5 px-2 rounded-xl bg-red-600 hover:bg-red-700 text-white text-sm font-semibold shadow-md transition-colors disabled:opacity-50',
};
export const FIELD =
  'w-full px-3 py-2 rounded-xl text-sm bg-white dark:bg-neutral-800 border border-neutral-200 dark:border-neutral-700 focus:outline-none focus:ring-2 focus:ring-emerald-500';

/**
 * The card `id` (built on first use): answers { root, form, title, text,
 * body, buttons } where `buttons` holds one <button> per entry of
 * `buttons` ({ key, label, tone, submit }), in order; `stack` puts them one
 * under the other (three do not fit side by side in the 330-px window).
 * `zIndex` is a Tailwind z-[n] class so the card sits above the dialogs it
 * interrupts.
 */
export function modalCard(id, { zIndex, buttons, body = [], stack = false }) {
  const existing = byId(id);
  if (existing && existing.cardRefs) return existing.cardRefs;
  const title = el('h3', { class: 'text-base font-bold text-neutral-800 dark:text-white' });
  const text = el('p', { class: 'mt-2 text-xs leading-relaxed text-neutral-500 dark:text-neutral-400 whitespace-pre-line break-words' });
  const refs = { title, text, buttons: {} };
  const row = el(
    'div',
    { class: stack ? 'mt-5 flex flex-col gap-2' : 'mt-5 flex flex-wrap gap-2' },
    ...buttons.map((b) => {
      const look = BUTTON[b.tone || 'plain'];
      refs.buttons[b.key] = el(
        'button',
        { type: b.submit ? 'submit' : 'button', id: `${id}-${b.key}`, class: stack ? look.replace('flex-1 ', 'w-full ') : look },
        b.label
      );
      return refs.buttons[b.key];
    })
  );
  refs.form = el('form', { class: CARD, novalidate: true }, title, text, ...body, row);
  refs.root = el('div', { id, class: `${OVERLAY} ${zIndex}`, role: 'dialog', 'aria-modal': 'true' }, refs.form);
  refs.root.cardRefs = refs;
  document.body.append(refs.root);
  return refs;
}
