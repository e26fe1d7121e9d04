// The audit panel: filters (account, action, period) and the list of
// entries, built once; renderAudit draws an answer again. Every value from
// the server is text.
import { formatDateTime } from '../../ui/dates.js';
import { el } from '../../ui/el.js';
import { ACTION_NAMES, actionName } from './logic.js';

const FIELD =
  'w-full min-w-0 px-3 py-2 rounded-xl text-sm bg-white dark:bg-neutral-800 border border-neutral-200 dark:border-neutral-700 focus:outline-none focus:ring-2 focus:ring-emerald-500';
const BUTTON = 'px-3 py-2 rounded-xl text-xs font-semibold disabled:opacity-50';
const CARD = 'p-3 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800';
const LABEL = 'flex flex-col gap-1 text-[11px] text-neutral-500 min-w-0';
const FAILED = new Set(['sesion_fallida']);

export function buildAuditPanel(panel, { desde, hasta }) {
  const from = el('input', { id: 'audit-desde', type: 'date', value: desde, class: FIELD, 'aria-label': 'Desde' });
  const to = el('input', { id: 'audit-hasta', type: 'date', value: hasta, class: FIELD, 'aria-label': 'Hasta' });
  const user = el('select', { id: 'audit-usuario', class: FIELD, 'aria-label': 'Usuario' }, el('option', { value: '' }, 'Todos'));
  const action = el(
    'select',
    { id: 'audit-accion', class: FIELD, 'aria-label': 'Acción' },
    el('option', { value: '' }, 'Todas'),
    ...Object.entries(ACTION_NAMES).map(([value, text]) => el('option', { value }, text))
  );
  const submit = el('button', { type: 'submit', class: `${BUTTON} bg-emerald-600 hover:bg-emerald-700 text-white` }, 'Consultar');
  const csv = el(
    'button',
    { id: 'audit-csv', type: 'button', disabled: true, class: `${BUTTON} bg-neutral-100 dark:bg-neutral-800 hover:bg-neutral-200` },
    'Exportar CSV'
  );
  const form = el(
    'form',
    { id: 'audit-form', class: `${CARD} grid grid-cols-2 lg:grid-cols-4 gap-2` },
    el('label', { class: LABEL }, 'Desde', from),
    el('label', { class: LABEL }, 'Hasta', to),
    el('label', { class: LABEL }, 'Usuario', user),
    el('label', { class: LABEL }, 'Acción', action),
    el(
      'p',
      { class: 'col-span-2 lg:col-span-3 self-center text-[10px] text-neutral-500' },
      'Fechas en hora de Guatemala. Las entradas no se pueden modificar ni borrar desde aquí.'
    ),
    el('div', { class: 'col-span-2 lg:col-span-1 flex gap-2 justify-end' }, csv, submit)
  );
  const status = el('p', { id: 'audit-status', class: 'text-xs text-neutral-500', role: 'status' });
  const list = el('div', { id: 'audit-list', class: 'flex flex-col gap-2' });
  panel.replaceChildren(form, status, list);
  return { form, from, to, user, action, submit, csv, status, list };
}

/** Keeps the account filter's choices in step with the names the log holds. */
function fillUsers(select, names) {
  const chosen = select.value;
  select.replaceChildren(el('option', { value: '' }, 'Todos'), ...names.map((n) => el('option', { value: String(n) }, String(n))));
  select.value = names.includes(chosen) ? chosen : '';
}

function entryRow(e) {
  const failed = FAILED.has(e.accion);
  const what = [e.objeto, e.detalle]
    .filter((x) => x !== '' && x !== null && x !== undefined)
    .map(String)
    .join(' · ');
  return el(
    'div',
    { class: `audit-row ${CARD} flex flex-col gap-0.5 min-w-0`, dataset: { id: e.id, accion: e.accion } },
    el(
      'div',
      { class: 'flex items-baseline justify-between gap-2 min-w-0' },
      el(
        'span',
        { class: `audit-action text-sm font-bold truncate ${failed ? 'text-red-600 dark:text-red-400' : ''}` },
        actionName(e.accion)
      ),
      el('span', { class: 'audit-time shrink-0 text-[11px] text-neutral-500 tabular-nums' }, formatDateTime(e.momento))
    ),
    el(
      'span',
      { class: 'audit-who text-[11px] text-neutral-600 dark:text-neutral-300 break-words' },
      `${e.usuario === '' ? '(sin usuario)' : String(e.usuario)} · ${String(e.direccion ?? '')}`
    ),
    what ? el('span', { class: 'audit-what text-[11px] text-neutral-500 break-words' }, what) : null
  );
}

/** Draws an answer of get_auditoria.php. */
export function renderAudit(refs, answer) {
  const entries = Array.isArray(answer.entradas) ? answer.entradas : [];
  fillUsers(refs.user, Array.isArray(answer.usuarios) ? answer.usuarios : []);
  refs.csv.disabled = entries.length === 0;
  if (entries.length === 0) refs.status.textContent = 'No hay entradas con estos filtros.';
  else if (answer.recortada)
    refs.status.textContent = `Se muestran las ${entries.length} entradas más recientes; acote el periodo para ver el resto.`;
  else refs.status.textContent = entries.length === 1 ? '1 entrada.' : `${entries.length} entradas.`;
  refs.list.replaceChildren(...entries.map(entryRow));
}
