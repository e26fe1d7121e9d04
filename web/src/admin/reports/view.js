// The reports panel and the rejection dialog. The panel's list container and
// the dialog are built once; renderReportes redraws the cards from the data
// (and can be called again with the same data).
import { byId, hide, show, svgIcon } from '../../dom.js';
import { el, replaceChildren } from '../../ui/el.js';
import { siteFileUrl } from '../../api/client.js';
import { autorLine, motivoLine, reportActions, unresolvedCount } from './logic.js';

const ICON_TRASH =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-3.5 h-3.5" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3"/></svg>';

const BUTTONS = {
  proceder: ['Proceder', 'bg-blue-600 hover:bg-blue-700'],
  solucionar: ['Solucionar', 'bg-emerald-600 hover:bg-emerald-700'],
  rechazar: ['Rechazar', 'bg-red-600 hover:bg-red-700'],
};

export function buildReportsPanel() {
  const panel = byId('panel-reportes');
  if (!panel || byId('reportes-list')) return;
  replaceChildren(
    panel,
    el('h3', { class: 'text-xs font-bold uppercase tracking-wider text-neutral-500 dark:text-neutral-400' }, 'Reportes de Promociones'),
    el('div', { id: 'reportes-list', class: 'flex flex-col gap-3' })
  );
}

// `handlers`: onAction(action, report, card), onDelete(report, card),
// onZoom(url). `busy`: ids whose request is running (their buttons stay off).
export function renderReportes(reportes, handlers, busy = new Set()) {
  const list = byId('reportes-list');
  if (list) {
    if (reportes.length === 0) {
      replaceChildren(
        list,
        el(
          'p',
          {
            class: 'p-4 rounded-2xl border-2 border-dashed border-neutral-200 dark:border-neutral-700 text-center text-xs text-neutral-400',
          },
          'No hay reportes.'
        )
      );
    } else {
      replaceChildren(
        list,
        reportes.map((r) => reportCard(r, handlers, busy.has(String(r.id))))
      );
    }
  }
  renderBadge(unresolvedCount(reportes));
}

export function renderBadge(count) {
  const badge = byId('reportes-badge');
  if (!badge) return;
  badge.textContent = String(count);
  (count > 0 ? show : hide)(badge);
}

function reportCard(r, { onAction, onDelete, onZoom }, busy) {
  const card = el('article', {
    class:
      'report-card p-3 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-sm flex flex-col gap-2',
    dataset: { id: r.id },
  });
  const imagen = r.imagen_webp ? String(r.imagen_webp) : '';
  const actions = reportActions(r.reporte_estado);
  replaceChildren(
    card,
    el(
      'div',
      { class: 'flex items-center justify-between gap-2' },
      el('p', { class: 'report-title text-xs font-bold text-red-600 dark:text-red-400' }, `Reporte #${r.id}`),
      el(
        'button',
        {
          type: 'button',
          title: 'Eliminar Reporte',
          class:
            'report-delete w-7 h-7 rounded-full flex items-center justify-center bg-red-50 hover:bg-red-100 dark:bg-red-500/10 dark:hover:bg-red-500/20 text-red-600 disabled:opacity-50 transition-colors',
          disabled: busy,
          on: { click: () => onDelete(r, card) },
        },
        svgIcon(ICON_TRASH)
      )
    ),
    el(
      'span',
      {
        class:
          'report-state self-start px-2 py-0.5 rounded-full bg-neutral-100 dark:bg-neutral-800 text-[9px] font-bold text-neutral-600 dark:text-neutral-300',
      },
      String(r.reporte_estado ?? '').toUpperCase()
    ),
    el('p', { class: 'report-reason text-xs text-neutral-700 dark:text-neutral-200 whitespace-pre-line break-words' }, motivoLine(r)),
    el(
      'div',
      { class: 'flex items-center gap-2.5 p-2 rounded-xl bg-neutral-50 dark:bg-neutral-800/60' },
      imagen &&
        el('img', {
          class: 'report-thumb w-12 h-12 shrink-0 rounded-lg object-cover cursor-zoom-in',
          src: siteFileUrl(imagen),
          alt: '',
          loading: 'lazy',
          on: { click: () => onZoom(siteFileUrl(imagen)) },
        }),
      el(
        'div',
        { class: 'min-w-0' },
        el('p', { class: 'report-promo text-xs font-semibold text-neutral-800 dark:text-neutral-100 break-words' }, String(r.titulo ?? '')),
        el('p', { class: 'report-author text-[10px] text-neutral-500 dark:text-neutral-400 break-words' }, autorLine(r))
      )
    ),
    actions.length > 0 &&
      el(
        'div',
        { class: 'flex gap-2' },
        actions.map((action) => {
          const [label, colour] = BUTTONS[action];
          return el(
            'button',
            {
              type: 'button',
              class: `report-action flex-1 py-1.5 rounded-lg text-white text-[11px] font-semibold disabled:opacity-50 transition-colors ${colour}`,
              dataset: { action },
              disabled: busy,
              on: { click: () => onAction(action, r, card) },
            },
            label
          );
        })
      )
  );
  return card;
}

// The card's buttons off while one of its requests runs, and back on.
export function setCardBusy(card, flag) {
  for (const button of card.querySelectorAll('button')) button.disabled = flag;
}

// The rejection dialog, built once into #rechazar-modal. `onConfirm()` and
// `onCancel()` are its two buttons.
export function buildRejectDialog({ onConfirm, onCancel }) {
  const modal = byId('rechazar-modal');
  if (!modal || byId('rechazar-motivo')) return;
  replaceChildren(
    modal,
    el(
      'div',
      { class: 'modal-anim w-full max-w-sm rounded-3xl bg-white dark:bg-neutral-900 shadow-2xl p-6' },
      el('h3', { class: 'text-base font-bold text-neutral-800 dark:text-white' }, 'Rechazar Edición'),
      el(
        'p',
        { class: 'mt-2 text-xs leading-relaxed text-neutral-500 dark:text-neutral-400' },
        'Escribe el motivo del rechazo para que el autor pueda corregir la publicación adecuadamente.'
      ),
      el('input', { type: 'hidden', id: 'rechazar-reporte-id', value: '' }),
      el('textarea', {
        id: 'rechazar-motivo',
        rows: '4',
        maxlength: '2000',
        placeholder: 'El texto sigue con errores...',
        class:
          'mt-3 w-full px-3 py-2.5 rounded-xl border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800 text-sm text-neutral-800 dark:text-neutral-100 resize-none focus:outline-none focus:ring-2 focus:ring-red-500',
      }),
      el(
        'div',
        { class: 'mt-4 flex gap-2' },
        el(
          'button',
          {
            id: 'btn-cancel-rechazar',
            type: 'button',
            class:
              'flex-1 py-2.5 rounded-xl bg-neutral-100 dark:bg-neutral-800 hover:bg-neutral-200 dark:hover:bg-neutral-700 text-neutral-700 dark:text-neutral-200 text-sm font-semibold transition-colors',
            on: { click: onCancel },
          },
          'Cancelar'
        ),
        el(
          'button',
          {
            id: 'btn-confirm-rechazar',
            type: 'button',
            class:
              'flex-1 py-2.5 rounded-xl bg-red-600 hover:bg-red-700 disabled:opacity-60 text-white text-sm font-semibold shadow-md shadow-red-600/20 transition-colors',
            on: { click: onConfirm },
          },
          'Rechazar'
        )
      )
    )
  );
}
