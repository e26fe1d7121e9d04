// The releases panel: the publishing form (with who is offered the release
// first) and the history list with each rollout, built once; renderUpdates
// redraws the history from the data, renderSiteChoices the sites to pick.
import { byId, svgIcon } from '../../dom.js';
import { el, replaceChildren } from '../../ui/el.js';
import { formatDateTime } from '../../ui/dates.js';
import { audienceLine, isComplete, reasonLines, resultsLine, rolloutActions, rolloutOf, stateBadge } from './logic.js';

const FIELD =
  'w-full px-3 py-2 rounded-xl border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800 text-xs text-neutral-800 dark:text-neutral-100 focus:outline-none focus:ring-2 focus:ring-emerald-500';
const LABEL = 'text-[11px] font-semibold text-neutral-500 dark:text-neutral-400';
const ICON_BADGE =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 shrink-0 text-emerald-600 dark:text-emerald-400" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 3l2.6 1.9 3.2-.1 1 3 2.6 1.9-1 3 1 3-2.6 1.9-1 3-3.2-.1L12 21l-2.6-1.9-3.2.1-1-3L2.6 14.3l1-3-1-3 2.6-1.9 1-3 3.2.1z"/><path d="M9 12l2 2 4-4"/></svg>';

export const SUBMIT_TEXT = 'Publicar Actualización';
const SITE_LIST =
  'flex flex-col gap-0.5 max-h-28 overflow-y-auto custom-scrollbar p-1 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-900';
const SITE_ROW =
  'flex items-center gap-1.5 px-1 py-0.5 rounded text-[11px] text-neutral-700 dark:text-neutral-200 cursor-pointer hover:bg-neutral-100 dark:hover:bg-neutral-800';
const SMALL_BUTTON = 'shrink-0 px-2.5 py-1 rounded-lg text-[11px] font-semibold disabled:opacity-50';
const BUTTON_LOOK = {
  widen: `${SMALL_BUTTON} release-widen bg-emerald-50 hover:bg-emerald-100 text-emerald-700 dark:bg-emerald-950/40 dark:text-emerald-400`,
  pause: `${SMALL_BUTTON} release-pause bg-amber-50 hover:bg-amber-100 text-amber-700 dark:bg-amber-950/40 dark:text-amber-400`,
  resume: `${SMALL_BUTTON} release-resume bg-emerald-50 hover:bg-emerald-100 text-emerald-700 dark:bg-emerald-950/40 dark:text-emerald-400`,
  withdraw: `${SMALL_BUTTON} release-withdraw bg-red-50 hover:bg-red-100 text-red-600 dark:bg-red-950/40 dark:text-red-400`,
};
const BUTTON_TEXT = { widen: 'Ampliar', pause: 'Pausar', resume: 'Reanudar', withdraw: 'Retirar' };
const BADGE_LOOK = {
  activa: 'bg-emerald-50 text-emerald-700 dark:bg-emerald-950/40 dark:text-emerald-400',
  pausada: 'bg-amber-50 text-amber-700 dark:bg-amber-950/40 dark:text-amber-400',
  detenida: 'bg-red-50 text-red-600 dark:bg-red-950/40 dark:text-red-400',
};

let sites = [];

// A field whose value comes back when the form is reset after publishing.
function withDefault(input, value) {
  input.defaultValue = value;
  return input;
}

// Checkboxes of the sites (`chosen`: ids already in, shown checked and fixed).
function siteChecklist(name, chosen = []) {
  if (sites.length === 0) {
    return el('p', { class: 'px-1 py-1 text-[11px] text-neutral-500' }, 'Aún no hay sedes. Un administrador las crea en "Máquinas".');
  }
  return el(
    'div',
    { class: `${name} ${SITE_LIST}` },
    sites.map((site) => {
      const fixed = chosen.includes(Number(site.id));
      const box = el('input', { type: 'checkbox', value: String(site.id), class: 'w-3.5 h-3.5 accent-emerald-600', disabled: fixed });
      box.checked = fixed;
      return el(
        'label',
        { class: SITE_ROW },
        box,
        el('span', { class: 'min-w-0 truncate' }, `${site.nombre} (${site.equipos} equipo${site.equipos === 1 ? '' : 's'})`)
      );
    })
  );
}

const checkedSites = (root) => [...root.querySelectorAll('input[type=checkbox]:checked:not(:disabled)')].map((b) => Number(b.value));

/** The rollout choices of the publishing form. */
export function publishChoices() {
  return {
    alcance: byId('update-alcance')?.value,
    porcentaje: byId('update-porcentaje')?.value,
    sedes: checkedSites(byId('update-sedes') ?? document.createElement('div')),
    maxFallos: byId('update-max-fallos')?.value,
  };
}

export function showReach() {
  const staged = byId('update-alcance')?.value === 'parte';
  byId('update-parte')?.classList.toggle('hidden', !staged);
}

/** Redraws the sites the form offers (sedes.php's `sedes`). */
export function renderSiteChoices(list) {
  sites = Array.isArray(list) ? list : [];
  const box = byId('update-sedes');
  if (box) replaceChildren(box, siteChecklist('update-sedes-lista'));
}

// `onSubmit(event)` publishes the form.
export function buildReleasesPanel({ onSubmit }) {
  const panel = byId('panel-actualizaciones');
  if (!panel || byId('update-form')) return;
  replaceChildren(
    panel,
    el(
      'form',
      {
        id: 'update-form',
        class:
          'p-4 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-sm flex flex-col gap-2.5',
        autocomplete: 'off',
        on: { submit: onSubmit },
      },
      el('h3', { class: 'text-sm font-bold text-neutral-800 dark:text-white' }, 'Subir Actualización'),
      el('input', {
        id: 'update-version',
        name: 'version',
        type: 'text',
        placeholder: 'Versión (Ej: 1.0.2)',
        required: true,
        maxlength: '100',
        class: FIELD,
      }),
      el('textarea', {
        id: 'update-notes',
        name: 'notas',
        rows: '3',
        placeholder: 'Notas',
        required: true,
        maxlength: '20000',
        class: `${FIELD} resize-none`,
      }),
      el('label', { for: 'update-zip', class: LABEL }, 'Archivo de Actualización (.zip)'),
      el('input', {
        id: 'update-zip',
        name: 'zip',
        type: 'file',
        accept: '.zip',
        required: true,
        class:
          'text-xs text-neutral-600 dark:text-neutral-300 file:mr-2 file:px-3 file:py-1.5 file:rounded-lg file:border-0 file:bg-emerald-50 file:text-emerald-700',
      }),
      el('label', { for: 'update-sig', class: LABEL }, 'Firma Digital (.sig / texto)'),
      el('textarea', {
        id: 'update-sig',
        name: 'firma',
        rows: '3',
        required: true,
        maxlength: '10000',
        placeholder: 'Pega aquí el texto de la firma generada con minisign (termina en "=")',
        class: `${FIELD} resize-none font-mono text-[10px]`,
      }),
      el('label', { for: 'update-alcance', class: LABEL }, 'Ofrecer a'),
      el(
        'select',
        { id: 'update-alcance', name: 'alcance', class: FIELD, on: { change: showReach } },
        el('option', { value: 'todos' }, 'Todos los equipos a la vez'),
        el('option', { value: 'parte' }, 'Una parte de los equipos primero')
      ),
      el(
        'div',
        { id: 'update-parte', class: 'hidden flex flex-col gap-1.5' },
        el('label', { for: 'update-porcentaje', class: LABEL }, 'Porcentaje de los equipos (0 a 100)'),
        withDefault(
          el('input', { id: 'update-porcentaje', name: 'porcentaje', type: 'number', min: '0', max: '100', step: '1', class: FIELD }),
          '10'
        ),
        el('p', { class: LABEL }, 'Y además a las sedes'),
        el('div', { id: 'update-sedes' }, siteChecklist('update-sedes-lista'))
      ),
      el('label', { for: 'update-max-fallos', class: LABEL }, 'Detener si fallan más de (equipos; vacío: nunca)'),
      withDefault(el('input', { id: 'update-max-fallos', name: 'max_fallos', type: 'number', min: '0', step: '1', class: FIELD }), '3'),
      el(
        'button',
        {
          id: 'update-submit',
          type: 'submit',
          class:
            'mt-1 w-full py-2.5 rounded-xl bg-emerald-600 hover:bg-emerald-700 disabled:opacity-60 disabled:cursor-wait text-white text-xs font-semibold shadow-md shadow-emerald-600/20 transition-colors',
        },
        SUBMIT_TEXT
      )
    ),
    el(
      'h3',
      { class: 'mt-2 text-xs font-bold uppercase tracking-wider text-neutral-500 dark:text-neutral-400' },
      'Historial de Actualizaciones'
    ),
    el('div', { id: 'updates-list', class: 'flex flex-col gap-2' })
  );
}

// The card's widening editor: a higher percentage and more sites, then "Aplicar".
function widenEditor(release, r, onWiden) {
  const percent = el('input', {
    type: 'number',
    min: String(r.porcentaje),
    max: '100',
    step: '1',
    value: String(Math.min(100, Math.max(r.porcentaje, r.porcentaje * 3 || 10))),
    class: `release-widen-porcentaje ${FIELD}`,
    'aria-label': 'Nuevo porcentaje de los equipos',
  });
  const checklist = siteChecklist('release-widen-sedes', r.sedes);
  const apply = el('button', { type: 'button', class: `release-widen-apply ${BUTTON_LOOK.widen}` }, 'Aplicar');
  const editor = el(
    'div',
    { class: 'release-widen-editor hidden mt-2 flex flex-col gap-1.5' },
    el('p', { class: LABEL }, 'Nuevo porcentaje de los equipos'),
    percent,
    el('p', { class: LABEL }, 'Y además a las sedes'),
    checklist,
    el('div', { class: 'flex justify-end' }, apply)
  );
  apply.addEventListener('click', () =>
    onWiden(
      release,
      {
        porcentaje: percent.value,
        sedes: checkedSites(checklist),
      },
      apply
    )
  );
  return editor;
}

function releaseCard(release, handlers, siteNames) {
  const r = rolloutOf(release);
  const editor = isComplete(r) ? null : widenEditor(release, r, handlers.onWiden);
  const buttons = rolloutActions(r).map((action) =>
    el(
      'button',
      {
        type: 'button',
        class: BUTTON_LOOK[action],
        on: {
          click: (e) => {
            if (action === 'widen') editor.classList.toggle('hidden');
            else if (action === 'pause') handlers.onPause(release, e.currentTarget);
            else if (action === 'resume') handlers.onResume(release, e.currentTarget);
            else handlers.onWithdraw(release, e.currentTarget);
          },
        },
      },
      BUTTON_TEXT[action]
    )
  );
  const reasons = reasonLines(r);
  return el(
    'article',
    {
      class: 'release-card p-3 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-sm',
      dataset: { version: String(release.version ?? '') },
    },
    el(
      'div',
      { class: 'flex items-center gap-2' },
      svgIcon(ICON_BADGE),
      el(
        'p',
        { class: 'release-version min-w-0 flex-1 text-xs font-bold text-neutral-800 dark:text-neutral-100' },
        `Versión ${release.version ?? ''}`
      ),
      el(
        'span',
        { class: `release-state shrink-0 px-2 py-0.5 rounded-full text-[10px] font-semibold ${BADGE_LOOK[r.estado]}` },
        stateBadge(r)
      )
    ),
    el('p', { class: 'release-date mt-0.5 text-[10px] text-neutral-400' }, formatDateTime(release.created_at)),
    el(
      'p',
      { class: 'release-notes mt-1.5 text-xs text-neutral-600 dark:text-neutral-300 whitespace-pre-line break-words' },
      String(release.notas ?? '')
    ),
    el('p', { class: 'release-audience mt-2 text-[11px] text-neutral-600 dark:text-neutral-300' }, audienceLine(r, siteNames)),
    el('p', { class: 'release-results mt-0.5 text-[11px] font-semibold text-neutral-700 dark:text-neutral-200' }, resultsLine(r)),
    reasons.length > 0
      ? el(
          'ul',
          { class: 'release-reasons mt-1 flex flex-col gap-0.5 text-[10px] text-red-600 dark:text-red-400 break-words' },
          reasons.map((line) => el('li', {}, line))
        )
      : null,
    el('div', { class: 'release-actions mt-2 flex flex-wrap justify-end gap-1.5' }, buttons),
    editor
  );
}

/**
 * Redraws the history; `handlers` are { onWiden(release, choice, button),
 * onPause(release, button), onResume(release, button), onWithdraw(release, button) }.
 */
export function renderUpdates(releases, handlers) {
  const list = byId('updates-list');
  if (!list) return;
  if (releases.length === 0) {
    replaceChildren(
      list,
      el(
        'p',
        { class: 'p-4 rounded-2xl border-2 border-dashed border-neutral-200 dark:border-neutral-700 text-center text-xs text-neutral-400' },
        'No hay actualizaciones registradas.'
      )
    );
    return;
  }
  const siteNames = new Map(sites.map((site) => [String(site.id), site.nombre]));
  replaceChildren(
    list,
    releases.map((release) => releaseCard(release, handlers, siteNames))
  );
}
