// The explanation's markup: the question, the deciding rule in words and a
// strip of the next 14 days (two rows of seven, so it fits the 330 px
// window). Built once; `render(explanation)` shows one answer of
// explainSchedule and can run any number of times.
import { svgIcon } from '../../dom.js';
import { el } from '../../ui/el.js';
import { PREVIEW_DAYS, WEEKDAY_LETTERS } from './explain.js';

const CELL = 'flex flex-col items-center justify-center rounded-md py-0.5 leading-none';
const CELL_SHOWN = `${CELL} bg-emerald-500 text-white`;
const CELL_HIDDEN = `${CELL} bg-neutral-100 dark:bg-neutral-800 text-neutral-400 dark:text-neutral-500`;
const CELL_TODAY = 'ring-2 ring-offset-1 ring-neutral-700 dark:ring-neutral-200 dark:ring-offset-neutral-900';
// Today's state as a coloured dot (a constant drawing; the colour is the text colour).
const DOT_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8" aria-hidden="true"><circle cx="4" cy="4" r="4" fill="currentColor"/></svg>';
const DOT = 'w-2 h-2 shrink-0';

/** The explanation's parts; `collapsible` puts the details behind the question (a card of the list). */
export function buildExplainerView({ collapsible = false } = {}) {
  const dot = svgIcon(DOT_SVG);
  const heading = el('span', { class: 'schedule-explainer-heading' });
  const reason = el('p', {
    class: 'schedule-explainer-reason text-[11px] leading-snug text-neutral-700 dark:text-neutral-300 break-words',
  });
  const count = el('span', { class: 'schedule-explainer-count' });
  const cells = [];
  for (let i = 0; i < PREVIEW_DAYS; i += 1) {
    cells.push(
      el(
        'div',
        { class: CELL, role: 'listitem' },
        el('span', { class: 'text-[8px] font-semibold opacity-80' }),
        el('span', { class: 'text-[11px] font-bold' })
      )
    );
  }
  const strip = el(
    'div',
    { class: 'schedule-explainer-days grid grid-cols-7 gap-1', role: 'list', 'aria-label': 'Próximos 14 días' },
    cells
  );
  const body = el(
    'div',
    { class: 'flex flex-col gap-1.5 pt-1' },
    reason,
    el(
      'div',
      { class: 'flex items-baseline justify-between gap-2 text-[10px] text-neutral-500 dark:text-neutral-400' },
      el('span', { class: 'font-semibold uppercase tracking-wide' }, 'Próximos 14 días'),
      count
    ),
    strip
  );
  const question = el(
    collapsible ? 'summary' : 'p',
    { class: 'flex items-center gap-1.5 text-[11px] font-bold text-neutral-800 dark:text-neutral-100 cursor-pointer select-none' },
    dot,
    heading,
    // The summary's own marker goes with its flex layout: a chevron says it opens.
    collapsible
      ? el(
          'span',
          { class: 'ml-auto text-sm leading-none text-neutral-400 transition-transform group-open:rotate-90', 'aria-hidden': 'true' },
          '›'
        )
      : null
  );
  const root = el(
    collapsible ? 'details' : 'div',
    {
      class: `schedule-explainer${collapsible ? ' group' : ''} block p-2 rounded-xl border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800/50`,
    },
    question,
    body
  );

  function render(x) {
    root.dataset.visible = x.visible === null ? 'unknown' : String(x.visible);
    dot.setAttribute('class', `${DOT} ${x.visible ? 'text-emerald-500' : x.visible === null ? 'text-amber-500' : 'text-neutral-400'}`);
    heading.textContent = x.heading;
    reason.textContent = x.reason;
    count.textContent = `se muestra ${x.shownDays} de ${x.days.length}`;
    x.days.forEach((d, i) => {
      const cell = cells[i];
      cell.className = `${d.visible ? CELL_SHOWN : CELL_HIDDEN}${d.today ? ` ${CELL_TODAY}` : ''}`;
      cell.dataset.date = d.date;
      cell.dataset.shown = d.visible === null ? '?' : d.visible ? '1' : '0';
      cell.title = d.label;
      cell.setAttribute('aria-label', cell.title);
      cell.firstChild.textContent = WEEKDAY_LETTERS[d.weekday - 1];
      cell.lastChild.textContent = String(d.day);
    });
  }
  return { root, render };
}
