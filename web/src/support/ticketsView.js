// The tickets panel's markup: the list container is built once; renderSoportes
// redraws its cards from the data and can be called again with the same data.
import { byId } from '../dom.js';
import { el, replaceChildren } from '../ui/el.js';
import { ticketCard } from './logic.js';

const NOTE = 'p-4 rounded-2xl border-2 border-dashed text-center text-xs';

export function buildTicketsPanel() {
  const panel = byId('panel-soporte');
  if (!panel) return null;
  let list = byId('soportes-list');
  if (!list) {
    list = el('div', { id: 'soportes-list', class: 'flex flex-col gap-3' });
    replaceChildren(panel, el('h3', { class: 'text-xs font-bold uppercase tracking-wider text-neutral-500 dark:text-neutral-400' }, 'Tickets de Soporte'), list);
  }
  return list;
}

// A red line in place of the list (the server's refusal or a failed load).
export function renderTicketsError(text) {
  const list = buildTicketsPanel();
  if (list) replaceChildren(list, el('p', { class: `${NOTE} border-red-200 text-red-600 dark:border-red-500/30 dark:text-red-400` }, text));
}

// `onResolve(ticket, button)` runs for "Marcar como Resuelto"; `onPhoto(url)`
// for a click on a photo (only web addresses get one).
export function renderSoportes(tickets, { onResolve, onPhoto }) {
  const list = buildTicketsPanel();
  if (!list) return;
  if (tickets.length === 0) {
    replaceChildren(list, el('p', { class: `${NOTE} border-neutral-200 dark:border-neutral-700 text-neutral-400` }, 'No hay tickets de soporte.'));
    return;
  }
  replaceChildren(list, tickets.map((ticket) => {
    const card = ticketCard(ticket);
    const badge = card.nuevo
      ? 'bg-amber-100 text-amber-700 dark:bg-amber-500/15 dark:text-amber-300'
      : 'bg-emerald-100 text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300';
    return el('article', { class: 'ticket-card p-3 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-sm flex flex-col gap-2', dataset: { id: card.id } },
      el('div', { class: 'flex items-start justify-between gap-2' },
        el('p', { class: 'ticket-from text-xs font-bold text-neutral-800 dark:text-neutral-100 break-words min-w-0' }, card.de),
        el('span', { class: `ticket-state shrink-0 px-2 py-0.5 rounded-full text-[9px] font-bold ${badge}` }, card.estado)),
      el('p', { class: 'ticket-date text-[10px] text-neutral-400' }, card.fecha),
      el('p', { class: 'ticket-desc p-2.5 rounded-xl bg-neutral-100 dark:bg-neutral-800 text-xs text-neutral-700 dark:text-neutral-200 whitespace-pre-line break-words' }, card.descripcion),
      card.foto && el('img', { class: 'ticket-photo max-h-48 w-auto self-start rounded-xl object-contain cursor-pointer border border-neutral-200 dark:border-neutral-700', src: card.foto, alt: 'Foto del ticket', loading: 'lazy', on: { click: () => onPhoto(card.foto) } }),
      card.nuevo && el('button', { type: 'button', class: 'ticket-resolve self-end px-3 py-1.5 rounded-lg bg-emerald-600 hover:bg-emerald-700 disabled:opacity-60 text-white text-[11px] font-semibold transition-colors', on: { click: (e) => onResolve(ticket, e.currentTarget) } }, 'Marcar como Resuelto'));
  }));
}
