// The tickets panel's markup: the list container is built once; renderSoportes
// redraws its cards from the data and can be called again with the same data.
import { byId } from '../dom.js';
import { FIELD, modalCard } from '../dialogs/card.js';
import { el, replaceChildren } from '../ui/el.js';
import { ticketCard } from './logic.js';

const NOTE = 'p-4 rounded-2xl border-2 border-dashed text-center text-xs';

export function buildTicketsPanel() {
  const panel = byId('panel-soporte');
  if (!panel) return null;
  let list = byId('soportes-list');
  if (!list) {
    list = el('div', { id: 'soportes-list', class: 'flex flex-col gap-3' });
    replaceChildren(
      panel,
      el('h3', { class: 'text-xs font-bold uppercase tracking-wider text-neutral-500 dark:text-neutral-400' }, 'Tickets de Soporte'),
      list
    );
  }
  return list;
}

// A red line in place of the list (the server's refusal or a failed load).
export function renderTicketsError(text) {
  const list = buildTicketsPanel();
  if (list) replaceChildren(list, el('p', { class: `${NOTE} border-red-200 text-red-600 dark:border-red-500/30 dark:text-red-400` }, text));
}

// `onResolve(ticket, button)` runs for "Marcar como Resuelto", `onAnswer(ticket)`
// for "Responder"; `onPhoto(url)` for a click on a photo (only web addresses
// get one).
export function renderSoportes(tickets, { onResolve, onAnswer, onPhoto }) {
  const list = buildTicketsPanel();
  if (!list) return;
  if (tickets.length === 0) {
    replaceChildren(
      list,
      el('p', { class: `${NOTE} border-neutral-200 dark:border-neutral-700 text-neutral-400` }, 'No hay tickets de soporte.')
    );
    return;
  }
  replaceChildren(
    list,
    tickets.map((ticket) => {
      const card = ticketCard(ticket);
      const badge = card.nuevo
        ? 'bg-amber-100 text-amber-700 dark:bg-amber-500/15 dark:text-amber-300'
        : 'bg-emerald-100 text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300';
      return el(
        'article',
        {
          class:
            'ticket-card p-3 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-sm flex flex-col gap-2',
          dataset: { id: card.id },
        },
        el(
          'div',
          { class: 'flex items-start justify-between gap-2' },
          el('p', { class: 'ticket-from text-xs font-bold text-neutral-800 dark:text-neutral-100 break-words min-w-0' }, card.de),
          el('span', { class: `ticket-state shrink-0 px-2 py-0.5 rounded-full text-[9px] font-bold ${badge}` }, card.estado)
        ),
        el('p', { class: 'ticket-date text-[10px] text-neutral-400' }, card.fecha),
        el(
          'p',
          {
            class:
              'ticket-desc p-2.5 rounded-xl bg-neutral-100 dark:bg-neutral-800 text-xs text-neutral-700 dark:text-neutral-200 whitespace-pre-line break-words',
          },
          card.descripcion
        ),
        card.foto &&
          el('img', {
            class:
              'ticket-photo max-h-48 w-auto self-start rounded-xl object-contain cursor-pointer border border-neutral-200 dark:border-neutral-700',
            src: card.foto,
            alt: 'Foto del ticket',
            loading: 'lazy',
            on: { click: () => onPhoto(card.foto) },
          }),
        card.respuesta &&
          el(
            'p',
            {
              class:
                'ticket-answer p-2.5 rounded-xl bg-emerald-50 dark:bg-emerald-500/10 text-xs text-emerald-800 dark:text-emerald-200 whitespace-pre-line break-words',
            },
            `Respuesta: ${card.respuesta}`
          ),
        el(
          'div',
          { class: 'flex flex-wrap justify-end gap-2' },
          el(
            'button',
            {
              type: 'button',
              class:
                'ticket-answer-btn px-3 py-1.5 rounded-lg bg-neutral-100 hover:bg-neutral-200 dark:bg-neutral-800 dark:hover:bg-neutral-700 text-neutral-700 dark:text-neutral-200 text-[11px] font-semibold transition-colors',
              on: { click: () => onAnswer(ticket) },
            },
            card.respuesta ? 'Cambiar respuesta' : 'Responder'
          ),
          card.nuevo &&
            el(
              'button',
              {
                type: 'button',
                class:
                  'ticket-resolve px-3 py-1.5 rounded-lg bg-emerald-600 hover:bg-emerald-700 disabled:opacity-60 text-white text-[11px] font-semibold transition-colors',
                on: { click: (e) => onResolve(ticket, e.currentTarget) },
              },
              'Marcar como Resuelto'
            )
        )
      );
    })
  );
}

/** The answer dialog (built once): the text the workstation will read and whether the ticket is solved by it. */
export function ticketAnswerDialog() {
  const text = el('textarea', {
    id: 'ticket-answer-text',
    rows: '4',
    maxlength: '5000',
    placeholder: 'Escribe la respuesta para el equipo...',
    class: `${FIELD} mt-4 resize-none text-left`,
  });
  const solved = el('input', { id: 'ticket-answer-solved', type: 'checkbox', checked: true, class: 'w-4 h-4 accent-emerald-600' });
  const refs = modalCard('ticket-answer-modal', {
    zIndex: 'z-[100]',
    body: [
      text,
      el('label', { class: 'mt-2 flex items-center gap-2 text-xs text-neutral-600 dark:text-neutral-300' }, solved, 'Marcar como resuelto'),
    ],
    buttons: [
      { key: 'cancel', label: 'Cancelar' },
      { key: 'send', label: 'Enviar respuesta', tone: 'main', submit: true },
    ],
  });
  if (!refs.answer) Object.assign(refs, { answer: text, solved });
  return refs;
}
