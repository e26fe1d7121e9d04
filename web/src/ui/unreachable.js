// What a list shows when the server did not answer: it says so, instead of
// looking empty, and offers to ask again.
import { el, replaceChildren } from './el.js';

const TEXT_UNREACHABLE = 'Sin conexión con el servidor';
const TEXT_RETRY = 'Reintentar';

// Replaces the content of `list`; `onRetry()` runs for the button, which
// stays disabled until what it returns has settled.
export function renderUnreachable(list, onRetry) {
  const retry = el(
    'button',
    {
      type: 'button',
      class:
        'list-retry px-4 py-1.5 rounded-lg bg-emerald-600 hover:bg-emerald-700 disabled:opacity-60 text-white text-[11px] font-semibold',
      on: {
        click: async () => {
          retry.disabled = true;
          try {
            await onRetry();
          } finally {
            retry.disabled = false;
          }
        },
      },
    },
    TEXT_RETRY
  );
  replaceChildren(
    list,
    el(
      'div',
      { class: 'list-unreachable flex flex-col items-center gap-2 py-6 text-center', role: 'status' },
      el('p', { class: 'text-xs font-semibold text-neutral-600 dark:text-neutral-300' }, TEXT_UNREACHABLE),
      retry
    )
  );
}
