// The editor dialog's markup, built once inside #promo-modal, and the two
// ways between it and the form state of fields.js: `renderForm(form)` shows a
// state (idempotent), `readForm()` reads what the dialog holds now.
import { byId, hide, show, svgIcon } from '../../dom.js';
import { el } from '../../ui/el.js';
import { editorEmbedNotice } from '../embeds/index.js';
import { editorExplainer } from '../explain/index.js';
import { buildTargetPicker } from '../../targets/picker.js';
import { DEFAULT_INTERVAL, MODES, QUARTERS, emptyForm } from './fields.js';

const INPUT =
  'w-full px-3 py-2 rounded-xl border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800 text-sm text-neutral-800 dark:text-neutral-100 focus:outline-none focus:ring-2 focus:ring-emerald-500';
const DATE_INPUT =
  'w-full min-w-0 px-2 py-1.5 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800 text-xs text-neutral-800 dark:text-neutral-100 focus:outline-none focus:ring-2 focus:ring-emerald-500';
const LABEL = 'block mb-1 text-[11px] font-semibold uppercase tracking-wide text-neutral-500 dark:text-neutral-400';
const SMALL_LABEL = 'block mb-0.5 text-[10px] text-neutral-500 dark:text-neutral-400';
const SEGMENTS = 'flex gap-1 p-1 rounded-xl bg-neutral-100 dark:bg-neutral-800';
const TAB_ON =
  'flex-1 flex items-center justify-center gap-1.5 px-2 py-1.5 rounded-lg text-xs font-semibold bg-white dark:bg-neutral-700 text-emerald-600 dark:text-emerald-400 shadow transition-colors';
const TAB_OFF =
  'flex-1 flex items-center justify-center gap-1.5 px-2 py-1.5 rounded-lg text-xs font-medium text-neutral-500 dark:text-neutral-400 hover:text-neutral-700 dark:hover:text-neutral-200 transition-colors';
const SUBMIT_ON =
  'w-full py-2.5 rounded-xl bg-emerald-600 hover:bg-emerald-700 text-white text-sm font-semibold shadow-md shadow-emerald-600/20 transition-colors';
const SUBMIT_OFF =
  'w-full py-2.5 rounded-xl bg-emerald-600 text-white text-sm font-semibold shadow-md shadow-emerald-600/20 transition-colors opacity-50 cursor-not-allowed';

const MONTHS = ['Ene', 'Feb', 'Mar', 'Abr', 'May', 'Jun', 'Jul', 'Ago', 'Sep', 'Oct', 'Nov', 'Dic'];
const DAYS = ['L', 'M', 'X', 'J', 'V', 'S', 'D'];
const QUARTER_CAPTIONS = { Q1: 'Ene-Mar', Q2: 'Abr-Jun', Q3: 'Jul-Sep', Q4: 'Oct-Dic' };
const MODE_LABELS = { rango: 'Fechas', trimestre: 'Trimestre', semanal: 'Semanal' };

const ICON_CLOSE =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" fill="none" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2.5" stroke-linecap="round"><path d="M6 6l12 12M18 6L6 18"/></svg>';
const ICON_UPLOAD =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-3.5 h-3.5" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/><path d="M17 8l-5-5-5 5"/><path d="M12 3v12"/></svg>';

// A check box drawn as a small tile that turns emerald when checked.
function tile(attrs, caption, sub) {
  return el(
    'label',
    { class: 'relative cursor-pointer select-none' },
    el('input', { type: 'checkbox', class: `peer sr-only ${attrs.class || ''}`, name: attrs.name, value: attrs.value }),
    el(
      'span',
      {
        class:
          'flex flex-col items-center justify-center px-1 py-1.5 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-800 text-[11px] font-semibold text-neutral-600 dark:text-neutral-300 transition-colors peer-checked:bg-emerald-500 peer-checked:border-emerald-500 peer-checked:text-white peer-focus-visible:ring-2 peer-focus-visible:ring-emerald-400',
      },
      caption,
      sub ? el('span', { class: 'text-[9px] font-normal opacity-80' }, sub) : null
    )
  );
}

function dateField(label, className) {
  return el(
    'div',
    { class: 'flex-1 min-w-0' },
    el('label', { class: SMALL_LABEL }, label),
    el('input', { type: 'date', class: `${className} ${DATE_INPUT}` })
  );
}

let v = null;

function rangeRow(first) {
  if (first) {
    const start = el(
      'div',
      { class: 'flex-1 min-w-0' },
      el('label', { class: SMALL_LABEL, for: 'promo-start-date' }, 'Inicio'),
      el('input', { type: 'date', id: 'promo-start-date', class: `promo-start-date ${DATE_INPUT}` })
    );
    const end = el(
      'div',
      { class: 'flex-1 min-w-0' },
      el('label', { class: SMALL_LABEL, for: 'promo-end-date' }, 'Fin'),
      el('input', { type: 'date', id: 'promo-end-date', class: `promo-end-date ${DATE_INPUT}` })
    );
    return el('div', { class: 'rango-row flex items-end gap-2' }, start, end);
  }
  const row = el(
    'div',
    { class: 'rango-row flex items-end gap-2' },
    dateField('Inicio (Adicional)', 'promo-start-date'),
    dateField('Fin (Adicional)', 'promo-end-date')
  );
  row.append(
    el(
      'button',
      {
        type: 'button',
        class:
          'btn-remove-rango shrink-0 w-7 h-7 mb-0.5 rounded-lg bg-red-600 hover:bg-red-700 text-white text-xs font-bold transition-colors',
        title: 'Quitar rango',
        on: { click: () => row.remove() },
      },
      'X'
    )
  );
  return row;
}

function modeViews() {
  const rangos = el('div', { id: 'rangos-container', class: 'flex flex-col gap-2' }, rangeRow(true));
  const addRange = el(
    'button',
    {
      type: 'button',
      id: 'btn-add-rango-dynamic',
      class: 'self-start text-xs font-semibold text-emerald-600 dark:text-emerald-400 hover:underline',
      on: { click: () => rangos.append(rangeRow(false)) },
    },
    '+ Añadir otro rango de fechas'
  );
  const rango = el('div', { id: 'prog-mode-rango', class: 'prog-mode-view flex flex-col gap-2' }, rangos, addRange);

  const trimestre = el(
    'div',
    { id: 'prog-mode-trimestre', class: 'prog-mode-view hidden' },
    el('p', { class: SMALL_LABEL }, 'Seleccionar Trimestres'),
    el(
      'div',
      { class: 'grid grid-cols-4 gap-1.5' },
      QUARTERS.map((q) => tile({ class: 'trimestre-cb', value: q }, q, QUARTER_CAPTIONS[q]))
    )
  );

  const semanal = el(
    'div',
    { id: 'prog-mode-semanal', class: 'prog-mode-view hidden flex-col gap-2' },
    el(
      'div',
      {},
      el('p', { class: SMALL_LABEL }, '1. Meses'),
      el(
        'div',
        { id: 'promo-months-grid', class: 'grid grid-cols-6 gap-1' },
        MONTHS.map((m, i) => tile({ name: 'promo_months', value: String(i + 1) }, m))
      )
    ),
    el(
      'div',
      {},
      el('p', { class: SMALL_LABEL }, '2. Semanas'),
      el(
        'div',
        { class: 'grid grid-cols-5 gap-1' },
        [1, 2, 3, 4, 5].map((w) => tile({ class: 'week-cb', value: String(w) }, `S${w}`))
      )
    ),
    el(
      'div',
      {},
      el('p', { class: SMALL_LABEL }, '3. Días'),
      el(
        'div',
        { id: 'promo-days-grid', class: 'grid grid-cols-7 gap-1' },
        DAYS.map((d, i) => tile({ name: 'promo_days', value: String(i + 1) }, d))
      )
    )
  );
  return { rango, trimestre, semanal, rangos };
}

function linkHelp() {
  return el(
    'div',
    {
      class:
        'mt-2 p-2.5 rounded-xl bg-purple-50 dark:bg-purple-500/10 text-[11px] leading-relaxed text-purple-900 dark:text-purple-200 flex flex-col gap-1.5',
    },
    el('p', {}, el('strong', {}, 'Tiempo real:'), ' los cambios que hagas en Canva se verán en el programa sin volver a subir nada.'),
    el('p', { class: 'font-semibold' }, '⚠️ ¿Cómo mostrar todas las diapositivas de Canva automáticamente?'),
    el(
      'ol',
      { class: 'list-decimal pl-4' },
      el('li', {}, 'En Canva, asigna una duración a cada página (icono del reloj, "Sincronizar" o "Tiempo").'),
      el('li', {}, 'Ve a Compartir → Más → Insertar y copia el enlace de inserción.'),
      el('li', {}, 'Pégalo aquí: el programa reproduce las páginas en secuencia y oculta los controles de Canva.')
    )
  );
}

/** Builds the dialog once; answers its parts. `actions` receives the controls' events. */
export function buildEditorView(actions) {
  if (v) return v;
  const modal = byId('promo-modal');
  if (!modal) return null;
  const views = modeViews();
  const r = {
    modal,
    views,
    form: el('form', { id: 'promo-form', class: 'flex flex-col gap-3', autocomplete: 'off' }),
    heading: el('h3', { id: 'form-title', class: 'text-base font-bold text-neutral-800 dark:text-white' }, 'Crear Promoción'),
    counter: el(
      'span',
      { id: 'active-promos-counter', class: 'block text-[10px] font-semibold text-emerald-600 dark:text-emerald-400' },
      'Promociones activas: 0'
    ),
    cancel: el(
      'button',
      {
        type: 'button',
        id: 'promo-cancel-btn',
        title: 'Cerrar',
        class:
          'shrink-0 w-8 h-8 rounded-full flex items-center justify-center text-neutral-400 hover:text-neutral-700 dark:hover:text-white hover:bg-neutral-100 dark:hover:bg-neutral-800 transition-colors',
      },
      svgIcon(ICON_CLOSE)
    ),
    id: el('input', { type: 'hidden', id: 'promo-id', value: '' }),
    title: el('input', { type: 'text', id: 'promo-title-input', maxlength: '500', class: INPUT }),
    message: el('textarea', { id: 'promo-msg-input', rows: '2', maxlength: '20000', class: `${INPUT} resize-none` }),
    labSearch: el('input', {
      type: 'text',
      id: 'promo-laboratorio-search',
      placeholder: 'Buscar laboratorio...',
      autocomplete: 'off',
      maxlength: '200',
      class: `${INPUT} pr-8`,
    }),
    labId: el('input', { type: 'hidden', id: 'promo-laboratorio-id', value: '' }),
    labClear: el(
      'button',
      {
        type: 'button',
        id: 'promo-laboratorio-clear',
        title: 'Quitar laboratorio',
        class:
          'hidden absolute right-2 top-1/2 -translate-y-1/2 w-5 h-5 rounded-full flex items-center justify-center text-neutral-400 hover:text-red-600 hover:bg-red-50 dark:hover:bg-red-500/10',
      },
      svgIcon(ICON_CLOSE)
    ),
    labResults: el('div', {
      id: 'promo-laboratorio-results',
      class:
        'hidden absolute z-10 left-0 right-0 top-full mt-1 max-h-40 overflow-y-auto custom-scrollbar rounded-xl border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-900 shadow-xl text-sm',
    }),
    tabFile: el('button', { type: 'button', id: 'tab-src-file', class: TAB_ON }, svgIcon(ICON_UPLOAD), 'Subir Archivo'),
    tabUrl: el(
      'button',
      { type: 'button', id: 'tab-src-url', class: TAB_OFF },
      'Canva / Drive',
      el('span', { class: 'w-1.5 h-1.5 rounded-full bg-purple-500 animate-pulse' })
    ),
    fileInput: el('input', {
      type: 'file',
      id: 'promo-img-input',
      accept: 'image/*',
      multiple: true,
      class:
        'block w-full text-xs text-neutral-600 dark:text-neutral-300 file:mr-2 file:px-3 file:py-1.5 file:rounded-lg file:border-0 file:bg-emerald-50 dark:file:bg-emerald-500/15 file:text-emerald-700 dark:file:text-emerald-300 file:text-xs file:font-semibold hover:file:bg-emerald-100',
    }),
    bulk: el('input', { type: 'checkbox', id: 'bulk-config-toggle', class: 'w-4 h-4 accent-emerald-600' }),
    queueInfo: el('p', { id: 'promo-queue-info', class: 'hidden text-[11px] text-neutral-500 dark:text-neutral-400 break-words' }),
    url: el('input', {
      type: 'text',
      id: 'promo-url-externa',
      placeholder: 'Pega aquí el enlace de Canva o Google Drive...',
      maxlength: '20000',
      class: INPUT,
    }),
    interval: el('input', {
      type: 'number',
      id: 'promo-interval-input',
      required: true,
      min: '1',
      step: '0.1',
      value: DEFAULT_INTERVAL,
      class: INPUT,
    }),
    pinned: el('input', { type: 'checkbox', id: 'promo-fijada-input', class: 'w-4 h-4 accent-emerald-600' }),
    modeTabs: MODES.map((mode) =>
      el('button', { type: 'button', class: `prog-tab-btn ${mode === 'rango' ? TAB_ON : TAB_OFF}`, dataset: { mode } }, MODE_LABELS[mode])
    ),
    rechazoBlock: el('div', {
      id: 'promo-rechazo-block',
      class:
        'hidden p-2.5 rounded-xl bg-red-50 dark:bg-red-500/10 border border-red-200 dark:border-red-500/30 text-xs text-red-700 dark:text-red-300',
    }),
    rechazoMsg: el('p', { id: 'promo-rechazo-msg', class: 'mt-0.5 whitespace-pre-line break-words' }),
    submit: el('button', { type: 'submit', id: 'promo-submit-btn', class: SUBMIT_ON }, 'Guardar Promoción'),
  };
  r.fileSection = el(
    'div',
    { id: 'image-upload-section', class: 'flex flex-col gap-2' },
    r.fileInput,
    el(
      'label',
      { class: 'flex items-center gap-2 text-xs text-neutral-600 dark:text-neutral-300 cursor-pointer' },
      r.bulk,
      'Misma configuración para todas'
    ),
    r.queueInfo
  );
  r.embed = editorEmbedNotice();
  r.urlSection = el('div', { id: 'media-section-url', class: 'hidden flex flex-col gap-2' }, r.url, r.embed.root, linkHelp());
  r.explain = editorExplainer(r.form, readForm);
  // Which workstations show it; the schedule decides when.
  r.target = buildTargetPicker({ name: 'promo-destino', label: 'Destino (dónde se muestra)' });
  r.rechazoBlock.append(el('p', { class: 'font-bold' }, 'Motivo de Rechazo:'), r.rechazoMsg);

  r.form.append(
    r.id,
    el('div', {}, el('label', { class: LABEL, for: 'promo-title-input' }, 'Título'), r.title),
    el('div', {}, el('label', { class: LABEL, for: 'promo-msg-input' }, 'Mensaje (opcional)'), r.message),
    el(
      'div',
      {},
      el('label', { class: LABEL, for: 'promo-laboratorio-search' }, 'Laboratorio (Opcional)'),
      el('div', { class: 'relative' }, r.labSearch, r.labId, r.labClear, r.labResults)
    ),
    el(
      'div',
      {},
      el('p', { class: LABEL }, 'Contenido Visual'),
      el('div', { class: `${SEGMENTS} mb-2` }, r.tabFile, r.tabUrl),
      r.fileSection,
      r.urlSection
    ),
    el('div', {}, el('label', { class: LABEL, for: 'promo-interval-input' }, 'Intervalo de muestra (segundos)'), r.interval),
    el(
      'label',
      { class: 'flex items-center gap-2 text-xs font-semibold text-neutral-700 dark:text-neutral-200 cursor-pointer' },
      r.pinned,
      'Fijar Promoción (Prioridad)'
    ),
    el(
      'div',
      { class: 'flex flex-col gap-2 p-2.5 rounded-2xl border border-neutral-200 dark:border-neutral-800' },
      el('p', { class: LABEL }, 'Programación'),
      el('div', { class: SEGMENTS }, r.modeTabs),
      views.rango,
      views.trimestre,
      views.semanal,
      r.explain.root
    ),
    el('div', { class: 'p-2.5 rounded-2xl border border-neutral-200 dark:border-neutral-800' }, r.target.root),
    r.rechazoBlock,
    r.submit
  );

  modal.replaceChildren(
    el(
      'div',
      {
        class:
          'modal-anim w-full max-w-sm max-h-full flex flex-col rounded-3xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-2xl overflow-hidden',
      },
      el(
        'div',
        { class: 'shrink-0 flex items-start gap-2 px-4 pt-4 pb-2' },
        el('div', { class: 'flex-1 min-w-0' }, r.heading, r.counter),
        r.cancel
      ),
      el('div', { class: 'flex-1 min-h-0 overflow-y-auto custom-scrollbar px-4 pb-4' }, r.form)
    )
  );

  r.cancel.addEventListener('click', () => actions.close());
  r.tabFile.addEventListener('click', () => setSource('file'));
  r.tabUrl.addEventListener('click', () => setSource('url'));
  for (const tab of r.modeTabs) tab.addEventListener('click', () => setMode(tab.dataset.mode));
  r.fileInput.addEventListener('change', () => actions.filesChosen(r.fileInput.files));
  r.bulk.addEventListener('change', () => actions.bulkChanged(r.bulk.checked));
  r.form.addEventListener('submit', (event) => {
    event.preventDefault();
    actions.submit();
  });
  v = r;
  return v;
}

export const view = () => v;

let currentProgMode = 'rango';

/** The schedule tab of `mode`: raised tab, its view shown, the others hidden. */
function setMode(mode) {
  if (!v || !MODES.includes(mode)) return;
  currentProgMode = mode;
  for (const tab of v.modeTabs) tab.className = `prog-tab-btn ${tab.dataset.mode === mode ? TAB_ON : TAB_OFF}`;
  for (const m of MODES) {
    const node = v.views[m];
    node.classList.toggle('hidden', m !== mode);
    if (m === 'semanal') node.classList.toggle('flex', m === mode);
  }
}

/** The content source tab: 'file' or 'url'. Each section keeps what it holds. */
function setSource(source) {
  if (!v) return;
  const file = source !== 'url';
  v.tabFile.className = file ? TAB_ON : TAB_OFF;
  v.tabUrl.className = file ? TAB_OFF : TAB_ON;
  if (file) {
    show(v.fileSection);
    hide(v.urlSection);
  } else {
    hide(v.fileSection);
    show(v.urlSection);
  }
}

export function setSubmitEnabled(enabled) {
  if (!v) return;
  v.submit.disabled = !enabled;
  v.submit.className = enabled ? SUBMIT_ON : SUBMIT_OFF;
}

const checkedValues = (selector) => [...v.form.querySelectorAll(selector)].filter((i) => i.checked).map((i) => i.value);

/** What the dialog holds now, as the form state of fields.js. */
export function readForm() {
  const form = emptyForm();
  if (!v) return form;
  form.id = v.id.value.trim();
  form.titulo = v.title.value;
  form.mensaje = v.message.value;
  form.intervalo = v.interval.value;
  form.fijada = v.pinned.checked;
  form.laboratorioId = v.labId.value;
  form.laboratorioNombre = v.labSearch.value;
  form.urlExterna = v.url.value;
  form.mode = currentProgMode;
  form.ranges = [...v.views.rangos.querySelectorAll('.rango-row')].map((row) => ({
    inicio: row.querySelector('.promo-start-date').value,
    fin: row.querySelector('.promo-end-date').value,
  }));
  form.quarters = checkedValues('.trimestre-cb');
  form.months = checkedValues('input[name="promo_months"]').map(Number);
  form.weeks = checkedValues('.week-cb').map(Number);
  form.days = checkedValues('input[name="promo_days"]').map(Number);
  return form;
}

function setChecked(selector, values) {
  const wanted = new Set(values.map(String));
  for (const box of v.form.querySelectorAll(selector)) box.checked = wanted.has(box.value);
}

/** Shows `form` in the dialog: every field, the rows, the boxes, the tabs and the headings. */
export function renderForm(form) {
  if (!v) return;
  const editing = form.id !== '';
  v.id.value = form.id;
  v.heading.textContent = editing ? 'Editar Promoción' : 'Crear Promoción';
  v.submit.textContent = editing ? 'Actualizar Promoción' : 'Guardar Promoción';
  v.title.value = form.titulo;
  v.message.value = form.mensaje;
  v.interval.value = form.intervalo;
  v.pinned.checked = form.fijada;
  v.labId.value = form.laboratorioId;
  v.labSearch.value = form.laboratorioNombre;
  v.labClear.classList.toggle('hidden', form.laboratorioId === '');
  hide(v.labResults);
  v.url.value = form.urlExterna;
  v.embed.show(form.urlExterna ? form.id : '');
  setSource(form.urlExterna ? 'url' : 'file');

  for (const row of [...v.views.rangos.querySelectorAll('.rango-row')].slice(1)) row.remove();
  const [first = { inicio: '', fin: '' }, ...more] = form.ranges;
  const firstRow = v.views.rangos.querySelector('.rango-row');
  firstRow.querySelector('.promo-start-date').value = first.inicio;
  firstRow.querySelector('.promo-end-date').value = first.fin;
  for (const range of more) {
    const row = rangeRow(false);
    row.querySelector('.promo-start-date').value = range.inicio;
    row.querySelector('.promo-end-date').value = range.fin;
    v.views.rangos.append(row);
  }
  setChecked('.trimestre-cb', form.quarters);
  setChecked('input[name="promo_months"]', form.months);
  setChecked('.week-cb', form.weeks);
  setChecked('input[name="promo_days"]', form.days);
  setMode(form.mode);

  v.rechazoMsg.textContent = form.rechazo;
  v.rechazoBlock.classList.toggle('hidden', form.rechazo === '');
  show(v.fileSection.parentElement);
  setSubmitEnabled(true);
  v.explain.refresh();
}

export function setCounter(count) {
  if (v) v.counter.textContent = `Promociones activas: ${count}`;
}

/** The queue line under the file field; empty text hides it. */
export function renderQueueInfo(textLine) {
  if (!v) return;
  v.queueInfo.textContent = textLine;
  v.queueInfo.classList.toggle('hidden', textLine === '');
}

export function clearFileField() {
  if (v) v.fileInput.value = '';
}

export function setBulk(checked) {
  if (v) v.bulk.checked = checked;
}

export const showEditor = () => show(v?.modal);
export const hideEditor = () => hide(v?.modal);
