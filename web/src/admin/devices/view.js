// The "Máquinas" panel: header, global commands, search, the machine cards
// and the pending intervention requests. The markup is built once; the
// render functions redraw the lists from data and can be called any number
// of times. Everything from the machines (names, codes, reasons) goes in as
// text. Actions go up through the handlers given to buildDevicesPanel.
import { byId, hide, show, svgIcon } from '../../dom.js';
import { el, replaceChildren } from '../../ui/el.js';
import { formatDateTime } from '../../ui/dates.js';
import { renderUnreachable } from '../../ui/unreachable.js';
import { commandReceipt } from './filter.js';
import { buildTargetPicker } from '../../targets/picker.js';

const MONITOR =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></svg>';
const MONITOR_BIG = MONITOR.replace('w-4 h-4', 'w-10 h-10 mx-auto mb-2 opacity-40');
const PENCIL =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/></svg>';
const TRASH =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14"/></svg>';

const BTN = 'px-2 py-1.5 rounded-lg text-[11px] font-semibold text-white disabled:opacity-50 transition-colors';
const COMMAND_BUTTONS = [
  ['exit', 'Cerrar', 'bg-red-600 hover:bg-red-700', null],
  ['relaunch', 'Reiniciar', 'bg-blue-600 hover:bg-blue-700', null],
  ['update', 'Actualizar', 'bg-purple-600 hover:bg-purple-700', null],
  ['uninstall', 'Desinstalar', 'bg-neutral-700 hover:bg-neutral-800', 'Desinstalar remotamente de una vez'],
];
const TONES = {
  amber: 'text-amber-600 dark:text-amber-400',
  blue: 'text-blue-600 dark:text-blue-400',
  emerald: 'text-emerald-600 dark:text-emerald-400',
  neutral: 'text-neutral-500 dark:text-neutral-400',
  red: 'text-red-600 dark:text-red-400',
};

let handlers = null;
let globalTarget = null;
let selected = new Set();
const FIELD =
  'px-2 py-1.5 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-800 text-[11px] text-neutral-800 dark:text-neutral-100 focus:outline-none focus:ring-2 focus:ring-emerald-500';
const GLOBAL_TITLES = { todos: 'Acciones Globales en Todas las Máquinas', sedes: 'Acciones en las Sedes Elegidas' };
const GLOBAL_LABELS = {
  exit: ['Cerrar Todas', 'Cerrar'],
  relaunch: ['Reiniciar Todas', 'Reiniciar'],
  update: ['Actualizar Todas', 'Actualizar'],
};

export function buildDevicesPanel(actions) {
  const panel = byId('panel-dispositivos');
  if (!panel || byId('dispositivos-list')) {
    handlers = actions;
    return;
  }
  handlers = actions;
  const global = (comando, label, cls) =>
    el(
      'button',
      {
        type: 'button',
        class: `${BTN} ${cls}`,
        dataset: { globalCommand: comando },
        on: { click: (e) => handlers.globalCommand(comando, globalTarget.value(), e.currentTarget) },
      },
      label
    );
  // Commands to the whole fleet or to some sites; chosen machines are sent
  // theirs from the selection bar.
  globalTarget = buildTargetPicker({
    name: 'comando-destino',
    modes: ['todos', 'sedes'],
    label: 'Destino',
    onChange: (t) => {
      for (const b of panel.querySelectorAll('[data-global-command]'))
        b.textContent = GLOBAL_LABELS[b.dataset.globalCommand][t.mode === 'todos' ? 0 : 1];
      byId('comando-destino-titulo').textContent = GLOBAL_TITLES[t.mode] ?? GLOBAL_TITLES.todos;
    },
  });
  const siteName = el('input', {
    id: 'sede-nombre',
    type: 'text',
    maxlength: '120',
    placeholder: 'Nueva sede, p. ej. Sucursal Zona 10',
    class: `flex-1 min-w-0 ${FIELD}`,
    autocomplete: 'off',
  });
  const sitesBox = el(
    'details',
    { id: 'sedes-panel', class: 'group p-3 rounded-2xl border border-sky-200 dark:border-sky-500/30 bg-sky-50/60 dark:bg-sky-500/10' },
    el(
      'summary',
      { class: 'cursor-pointer select-none text-[11px] font-bold text-sky-800 dark:text-sky-300' },
      'Sedes ',
      el('span', { id: 'sedes-count', class: 'font-medium text-sky-700/70 dark:text-sky-300/70' }, '(0)')
    ),
    el(
      'form',
      {
        id: 'sede-form',
        class: 'mt-2 flex gap-1.5',
        autocomplete: 'off',
        on: {
          submit: (e) => {
            e.preventDefault();
            handlers.createSite(siteName.value, e.submitter ?? null);
          },
        },
      },
      siteName,
      el('button', { type: 'submit', class: `${BTN} shrink-0 bg-sky-600 hover:bg-sky-700` }, 'Añadir')
    ),
    el('div', { id: 'sedes-list', class: 'mt-2 flex flex-col gap-1 max-h-48 overflow-y-auto custom-scrollbar' })
  );
  const siteFilter = el('select', {
    id: 'filter-sede-dispositivos',
    title: 'Filtrar por sede',
    class: `shrink-0 sm:max-w-[40%] ${FIELD}`,
    on: { change: () => handlers.filterSite(siteFilter.value) },
  });
  const assignSelect = el('select', { id: 'asignar-sede-select', class: `flex-1 min-w-0 ${FIELD}` });
  const selection = el(
    'div',
    {
      id: 'dispositivos-seleccion',
      class:
        'hidden sticky top-0 z-10 p-2 rounded-2xl border border-emerald-300 dark:border-emerald-500/40 bg-emerald-50 dark:bg-neutral-900 shadow-md flex-col gap-1.5',
    },
    el(
      'div',
      { class: 'flex items-center justify-between gap-2' },
      el('span', { id: 'seleccion-count', class: 'text-[11px] font-bold text-emerald-800 dark:text-emerald-300' }),
      el(
        'div',
        { class: 'flex gap-2 text-[10px] font-semibold' },
        el(
          'button',
          {
            type: 'button',
            id: 'btn-seleccionar-visibles',
            class: 'text-emerald-700 dark:text-emerald-300 hover:underline',
            on: { click: () => handlers.selectVisible() },
          },
          'Todas las visibles'
        ),
        el(
          'button',
          {
            type: 'button',
            id: 'btn-quitar-seleccion',
            class: 'text-neutral-500 hover:underline',
            on: { click: () => handlers.clearSelection() },
          },
          'Quitar selección'
        )
      )
    ),
    el(
      'div',
      { class: 'flex gap-1.5' },
      assignSelect,
      el(
        'button',
        {
          type: 'button',
          id: 'btn-asignar-sede',
          class: `${BTN} shrink-0 bg-sky-600 hover:bg-sky-700`,
          on: { click: (e) => handlers.assign(assignSelect.value, e.currentTarget) },
        },
        'Asignar sede'
      )
    ),
    el(
      'div',
      { class: 'grid grid-cols-3 gap-1' },
      COMMAND_BUTTONS.slice(0, 3).map(([comando, label, cls]) =>
        el(
          'button',
          {
            type: 'button',
            class: `${BTN} ${cls}`,
            dataset: { selectionCommand: comando },
            on: { click: (e) => handlers.selectionCommand(comando, e.currentTarget) },
          },
          label
        )
      )
    )
  );
  const search = el('input', {
    id: 'search-dispositivos',
    type: 'text',
    placeholder: 'Buscar máquina por nombre, código o estado...',
    class:
      'w-full pl-3 pr-8 py-2 rounded-xl border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-800 text-xs focus:outline-none focus:ring-2 focus:ring-emerald-500',
    autocomplete: 'off',
    on: { input: () => handlers.search(search.value) },
  });
  const clear = el(
    'button',
    {
      id: 'clear-search-dispositivos',
      type: 'button',
      title: 'Limpiar búsqueda',
      class: 'hidden absolute right-2 top-1/2 -translate-y-1/2 text-neutral-400 hover:text-neutral-700 dark:hover:text-white text-sm',
      on: { click: () => handlers.clearSearch() },
    },
    '×'
  );
  replaceChildren(
    panel,
    el(
      'div',
      { class: 'flex items-center justify-between gap-2' },
      el(
        'h2',
        { class: 'min-w-0 text-sm font-bold text-neutral-800 dark:text-white' },
        'Máquinas ',
        el('span', { class: 'font-medium text-neutral-500 dark:text-neutral-400' }, '(Dispositivos)')
      ),
      el(
        'button',
        {
          id: 'btn-refresh-dispositivos',
          type: 'button',
          class:
            'shrink-0 whitespace-nowrap px-3 py-1.5 rounded-lg bg-emerald-600 hover:bg-emerald-700 disabled:opacity-50 text-white text-[11px] font-semibold',
          on: { click: (e) => handlers.refresh(e.currentTarget) },
        },
        'Actualizar Lista'
      )
    ),
    el(
      'div',
      { class: 'p-3 rounded-2xl border border-red-200 dark:border-red-500/30 bg-red-50/60 dark:bg-red-500/10' },
      el(
        'div',
        { class: 'flex items-start justify-between gap-2 mb-2' },
        el(
          'span',
          { id: 'comando-destino-titulo', class: 'min-w-0 text-[11px] font-bold text-red-700 dark:text-red-300' },
          GLOBAL_TITLES.todos
        ),
        el(
          'span',
          { class: 'shrink-0 whitespace-nowrap px-2 py-0.5 rounded-full bg-red-600 text-white text-[9px] font-bold' },
          'Admin Global'
        )
      ),
      el('div', { class: 'mb-2' }, globalTarget.root),
      el(
        'div',
        { class: 'grid grid-cols-3 gap-1.5' },
        global('exit', 'Cerrar Todas', 'bg-red-600 hover:bg-red-700'),
        global('relaunch', 'Reiniciar Todas', 'bg-blue-600 hover:bg-blue-700'),
        global('update', 'Actualizar Todas', 'bg-purple-600 hover:bg-purple-700')
      )
    ),
    sitesBox,
    el('div', { class: 'flex flex-col sm:flex-row gap-1.5' }, el('div', { class: 'relative flex-1 min-w-0' }, search, clear), siteFilter),
    selection,
    el(
      'div',
      {
        id: 'dispositivos-captura',
        class: 'hidden p-3 rounded-2xl border border-emerald-200 dark:border-emerald-500/30 bg-emerald-50/60 dark:bg-emerald-500/10',
      },
      el(
        'div',
        { class: 'flex items-start justify-between gap-2 mb-2' },
        el(
          'div',
          { class: 'min-w-0' },
          el('p', { class: 'snapshot-title truncate text-[11px] font-bold text-emerald-800 dark:text-emerald-300' }),
          el('p', { class: 'snapshot-time text-[10px] text-neutral-500' })
        ),
        el(
          'button',
          {
            type: 'button',
            title: 'Cerrar captura',
            dataset: { action: 'close-snapshot' },
            class: 'shrink-0 text-neutral-400 hover:text-neutral-700 dark:hover:text-white text-sm',
            on: { click: () => handlers.closeSnapshot() },
          },
          '×'
        )
      ),
      el('img', {
        alt: 'Captura del widget',
        class: 'block max-w-full max-h-96 mx-auto rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white',
      })
    ),
    el('div', { id: 'dispositivos-list', class: 'flex flex-col gap-2' }),
    el(
      'div',
      {
        id: 'intervenciones-admin-panel',
        class: 'hidden p-3 rounded-2xl border border-amber-200 dark:border-amber-500/30 bg-amber-50/60 dark:bg-amber-500/10',
      },
      el('h3', { class: 'mb-2 text-[11px] font-bold text-amber-700 dark:text-amber-300' }, 'Solicitudes de Intervención Pendientes'),
      el('div', { id: 'intervenciones-list', class: 'flex flex-col gap-2 max-h-48 overflow-y-auto custom-scrollbar' })
    )
  );
}

export function setSearchText(text) {
  const field = byId('search-dispositivos');
  if (field) field.value = text;
  (String(text).trim() !== '' ? show : hide)(byId('clear-search-dispositivos'));
}

export function focusSearch() {
  byId('search-dispositivos')?.focus();
}

export function renderDevicesUnreachable(onRetry) {
  const list = byId('dispositivos-list');
  if (list) renderUnreachable(list, onRetry);
}

export function renderDevicesMessage(text) {
  const list = byId('dispositivos-list');
  if (list) replaceChildren(list, el('p', { class: 'py-6 text-center text-xs text-neutral-500' }, text));
}

function deviceCard(device) {
  const name = device.nombre ? String(device.nombre) : 'Sin nombre';
  const online = device.estado === 'online';
  const receipt = commandReceipt(device.ultimo_comando);
  const command = ([comando, label, cls, title]) =>
    el(
      'button',
      {
        type: 'button',
        class: `${BTN} ${cls}`,
        title,
        dataset: { command: comando },
        on: { click: (e) => handlers.command(device.device_id, comando, e.currentTarget) },
      },
      label
    );
  const snapshot = el(
    'button',
    {
      type: 'button',
      class: `${BTN} col-span-2 bg-emerald-600 hover:bg-emerald-700`,
      dataset: { action: 'snapshot' },
      title: 'Ver lo que muestra el widget en esta máquina',
      on: { click: (e) => handlers.snapshot(device.device_id, name, e.currentTarget) },
    },
    'Ver captura del widget'
  );
  const pick = el('input', {
    type: 'checkbox',
    class: 'device-select mt-0.5 w-4 h-4 shrink-0 accent-emerald-600',
    title: 'Seleccionar esta máquina',
    on: { change: (e) => handlers.select(device.device_id, e.currentTarget.checked) },
  });
  pick.checked = selected.has(device.device_id);
  return el(
    'div',
    {
      class: 'device-card p-3 rounded-2xl border border-neutral-200 dark:border-neutral-800 bg-white/80 dark:bg-neutral-900/80',
      dataset: { deviceId: device.device_id },
      // Cards out of view are not laid out or painted: thousands stay cheap.
      style: { contentVisibility: 'auto', containIntrinsicSize: 'auto 190px' },
    },
    el(
      'div',
      { class: 'flex items-start justify-between gap-2' },
      pick,
      el(
        'div',
        { class: 'min-w-0 flex-1' },
        el(
          'p',
          { class: 'flex items-center gap-1.5 text-xs font-bold text-neutral-800 dark:text-white' },
          svgIcon(MONITOR),
          el('span', { class: 'device-name truncate' }, name)
        ),
        el(
          'p',
          { class: 'device-ids mt-0.5 font-mono text-[10px] text-neutral-500 break-all' },
          `ID: ${device.device_id}`,
          device.user_code ? ` • ${device.user_code}` : ''
        )
      ),
      el(
        'div',
        { class: 'flex items-center gap-1 shrink-0' },
        el(
          'span',
          {
            class: `device-state px-2 py-0.5 rounded-full text-[9px] font-bold ${online ? 'bg-emerald-100 text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300' : 'bg-neutral-200 text-neutral-600 dark:bg-neutral-800 dark:text-neutral-400'}`,
          },
          String(device.estado ?? '').toUpperCase()
        ),
        el(
          'button',
          {
            type: 'button',
            title: 'Borrar máquina del sistema',
            dataset: { action: 'delete' },
            class: 'p-1 rounded-lg text-neutral-400 hover:text-red-600 hover:bg-red-50 dark:hover:bg-red-500/10 disabled:opacity-50',
            on: { click: (e) => handlers.remove(device.device_id, name, e.currentTarget) },
          },
          svgIcon(TRASH)
        )
      )
    ),
    el(
      'p',
      { class: `device-site mt-1 text-[10px] font-semibold ${device.sede ? 'text-sky-700 dark:text-sky-300' : 'text-neutral-400'}` },
      device.sede ? `Sede: ${device.sede}` : 'Sin sede'
    ),
    el(
      'p',
      { class: 'mt-0.5 text-[10px] text-neutral-500' },
      'Último acceso: ',
      device.ultimo_acceso ? formatDateTime(device.ultimo_acceso) : 'Desconocido'
    ),
    receipt
      ? el(
          'p',
          { class: `device-receipt mt-1 text-[10px] font-semibold ${TONES[receipt.tone]}`, dataset: { state: receipt.state } },
          receipt.text
        )
      : null,
    el('div', { class: 'mt-2 grid grid-cols-2 gap-1' }, COMMAND_BUTTONS.map(command), snapshot)
  );
}

// The sites: the list with rename and delete, the filter's and the
// assignment's options, and the global box's picker.
export function renderSites(choices, filterValue) {
  const sites = Array.isArray(choices?.sedes) ? choices.sedes : [];
  const count = byId('sedes-count');
  if (count) count.textContent = `(${sites.length})`;
  const list = byId('sedes-list');
  if (list) {
    replaceChildren(
      list,
      sites.length === 0
        ? el('p', { class: 'text-[11px] text-neutral-500' }, 'Aún no hay sedes. Crea una y asígnale máquinas desde la lista.')
        : sites.map((site) =>
            el(
              'div',
              {
                class: 'site-row flex items-center gap-1.5 px-2 py-1 rounded-lg bg-white/80 dark:bg-neutral-900/80',
                dataset: { siteId: site.id },
              },
              el(
                'span',
                { class: 'site-name min-w-0 flex-1 truncate text-[11px] font-semibold text-neutral-800 dark:text-white' },
                site.nombre
              ),
              el('span', { class: 'shrink-0 text-[10px] text-neutral-500' }, `${site.equipos} equipo${site.equipos === 1 ? '' : 's'}`),
              el(
                'button',
                {
                  type: 'button',
                  dataset: { action: 'rename-site' },
                  title: 'Renombrar sede',
                  'aria-label': 'Renombrar sede',
                  class: 'shrink-0 p-1 rounded text-sky-700 dark:text-sky-300 hover:bg-sky-100 dark:hover:bg-sky-500/10',
                  on: { click: (e) => handlers.renameSite(site, e.currentTarget) },
                },
                svgIcon(PENCIL)
              ),
              el(
                'button',
                {
                  type: 'button',
                  dataset: { action: 'delete-site' },
                  title: 'Borrar sede',
                  class: 'shrink-0 p-1 rounded text-neutral-400 hover:text-red-600 hover:bg-red-50 dark:hover:bg-red-500/10',
                  on: { click: (e) => handlers.deleteSite(site, e.currentTarget) },
                },
                svgIcon(TRASH)
              )
            )
          )
    );
  }
  const option = (value, label) => el('option', { value }, label);
  const filter = byId('filter-sede-dispositivos');
  if (filter) {
    replaceChildren(
      filter,
      option('', 'Todas las sedes'),
      option('ninguna', 'Sin sede'),
      sites.map((s) => option(String(s.id), s.nombre))
    );
    filter.value = [...filter.options].some((o) => o.value === filterValue) ? filterValue : '';
  }
  const assign = byId('asignar-sede-select');
  if (assign) {
    const before = assign.value;
    replaceChildren(
      assign,
      option('', 'Elige la sede…'),
      sites.map((s) => option(String(s.id), s.nombre)),
      option('ninguna', 'Quitar de su sede')
    );
    if ([...assign.options].some((o) => o.value === before)) assign.value = before;
  }
  globalTarget?.setChoices(choices);
}

export function resetAssignChoice() {
  const assign = byId('asignar-sede-select');
  if (assign) assign.value = '';
}

export function clearSiteName() {
  const field = byId('sede-nombre');
  if (field) field.value = '';
}

export const siteFilterValue = () => byId('filter-sede-dispositivos')?.value ?? '';

// The chosen machines: their boxes, and the bar with their count.
export function renderSelection(ids) {
  selected = new Set(ids);
  for (const box of document.querySelectorAll('#dispositivos-list .device-card .device-select')) {
    box.checked = selected.has(box.closest('.device-card').dataset.deviceId);
  }
  const bar = byId('dispositivos-seleccion');
  if (!bar) return;
  byId('seleccion-count').textContent = `${selected.size} seleccionada${selected.size === 1 ? '' : 's'}`;
  bar.classList.toggle('hidden', selected.size === 0);
  bar.classList.toggle('flex', selected.size > 0);
}

export function resetGlobalTarget(t) {
  globalTarget?.setValue(t);
}

// The last snapshot asked for, above the list: its machine, its time and
// the picture; null hides it.
export function renderSnapshot(shot) {
  const box = byId('dispositivos-captura');
  if (!box) return;
  if (!shot) {
    hide(box);
    box.querySelector('img').removeAttribute('src');
    return;
  }
  box.querySelector('.snapshot-title').textContent = `Captura de ${shot.name}`;
  box.querySelector('.snapshot-time').textContent = `Tomada el ${formatDateTime(shot.tomada_ms)}`;
  box.querySelector('img').src = shot.imagen;
  show(box);
}

// The list draws the matching machines a page at a time: a keystroke over
// thousands of machines puts at most one page of cards in the document, and
// the rest follow as the list is scrolled (or "Mostrar más" is pressed).
// Cards are built once per machine and kept while its data stays the same.
const PAGE_SIZE = 50;
const cards = new Map(); // device id -> { key, node }
let all = []; // every machine, in the server's order
let order = []; // the machines the search shows
let drawn = 0; // how many of `order` are in the list
let emptyNote = null;
let more = null;
let observer = null;

function cardFor(device) {
  const key = JSON.stringify(device);
  const known = cards.get(device.device_id);
  if (known && known.key === key) {
    known.node.querySelector('.device-select').checked = selected.has(device.device_id);
    return known.node;
  }
  const node = deviceCard(device);
  cards.set(device.device_id, { key, node });
  return node;
}

const sameChildren = (node, children) => node.children.length === children.length && children.every((c, i) => node.children[i] === c);

function moreButton() {
  if (more) return more;
  more = el('button', {
    id: 'dispositivos-more',
    type: 'button',
    class:
      'w-full py-2 rounded-xl border border-dashed border-neutral-300 dark:border-neutral-700 text-[11px] font-semibold text-neutral-500 hover:text-neutral-800 hover:bg-neutral-100 dark:hover:text-white dark:hover:bg-neutral-800',
    on: { click: () => drawMore() },
  });
  // The next page is drawn before the end of the list comes into view.
  if (typeof IntersectionObserver === 'function') {
    observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) drawMore();
      },
      { rootMargin: '0px 0px 800px 0px' }
    );
  }
  return more;
}

function labelMore() {
  const left = order.length - drawn;
  more.textContent = `Mostrar más máquinas (${left} restante${left === 1 ? '' : 's'})`;
}

function drawMore() {
  const list = byId('dispositivos-list');
  if (!list || !more || drawn >= order.length) return;
  const next = order.slice(drawn, drawn + PAGE_SIZE).map(cardFor);
  drawn += next.length;
  more.before(...next);
  if (drawn < order.length) {
    labelMore();
    // Observing again reports the button's place afresh, so a list still
    // short of the view keeps filling.
    observer?.unobserve(more);
    observer?.observe(more);
  } else {
    observer?.unobserve(more);
    more.remove();
  }
}

// Draws `devices` (the server's order), showing those in `visible` (a Set
// of ids; all when absent); `query` picks the empty text. As many cards as
// were drawn before stay drawn, so a poll does not shorten a scrolled list.
export function renderDevices(devices, query, visible = null) {
  all = devices;
  const ids = new Set(devices.map((d) => d.device_id));
  for (const id of cards.keys()) if (!ids.has(id)) cards.delete(id);
  draw(query, visible, Math.max(drawn, PAGE_SIZE));
}

// Shows the first page of the machines in `visible` (all when null) and the
// empty text when none.
export function showDevices(query, visible = null) {
  draw(query, visible, PAGE_SIZE);
}

function draw(query, visible, count) {
  const list = byId('dispositivos-list');
  if (!list) return;
  order = visible === null ? all : all.filter((d) => visible.has(d.device_id));
  drawn = Math.min(order.length, count);
  const wanted = order.slice(0, drawn).map(cardFor);
  if (drawn < order.length) {
    wanted.push(moreButton());
    labelMore();
  } else if (order.length === 0) {
    emptyNote = emptyNote || el('div', { class: 'devices-empty py-6 text-center text-xs text-neutral-500' });
    replaceChildren(
      emptyNote,
      svgIcon(MONITOR_BIG),
      el(
        'p',
        {},
        String(query).trim() !== '' || all.length > 0
          ? 'No se encontraron máquinas que coincidan con la búsqueda'
          : 'No hay máquinas registradas'
      )
    );
    wanted.push(emptyNote);
  }
  if (!sameChildren(list, wanted)) list.replaceChildren(...wanted);
  if (observer && more) {
    observer.unobserve(more);
    if (more.isConnected) observer.observe(more);
  }
}

function interventionRow(item) {
  const when = formatDateTime(item.created_at);
  return el(
    'div',
    {
      class: 'intervention-row p-2 rounded-xl bg-white/80 dark:bg-neutral-900/80 border border-amber-100 dark:border-amber-500/20',
      dataset: { id: item.id },
    },
    el(
      'p',
      { class: 'text-xs font-bold text-neutral-800 dark:text-white' },
      String(item.pc_nombre ?? ''),
      ' ',
      el('span', { class: 'text-[10px] font-normal text-neutral-500' }, `(${item.user_code ?? ''})`)
    ),
    el(
      'p',
      { class: 'mt-0.5 text-[11px] text-neutral-700 dark:text-neutral-300 whitespace-pre-line break-words' },
      el('span', { class: 'font-bold' }, `${String(item.tipo ?? '').toUpperCase()}:`),
      ' ',
      String(item.motivo ?? '')
    ),
    el('p', { class: 'mt-0.5 text-[10px] text-neutral-400' }, when),
    el(
      'div',
      { class: 'mt-1.5 flex gap-1.5' },
      el(
        'button',
        {
          type: 'button',
          dataset: { answer: 'rechazada' },
          class: `${BTN} bg-neutral-500 hover:bg-neutral-600`,
          on: { click: (e) => handlers.answer(item, 'rechazada', e.currentTarget) },
        },
        'Rechazar'
      ),
      el(
        'button',
        {
          type: 'button',
          dataset: { answer: 'aprobada' },
          class: `${BTN} bg-emerald-600 hover:bg-emerald-700`,
          on: { click: (e) => handlers.answer(item, 'aprobada', e.currentTarget) },
        },
        'Aprobar y Ejecutar'
      )
    )
  );
}

export function renderInterventions(items) {
  const box = byId('intervenciones-admin-panel');
  const list = byId('intervenciones-list');
  if (list) replaceChildren(list, items.map(interventionRow));
  (items.length > 0 ? show : hide)(box);
}

export function setInterventionBadge(count) {
  const badge = byId('int-badge');
  if (!badge) return;
  badge.textContent = String(count);
  (count > 0 ? show : hide)(badge);
}

export function pendingBoxShown() {
  const box = byId('intervenciones-admin-panel');
  return !!box && !box.classList.contains('hidden');
}

export function badgeCount() {
  return Number.parseInt(byId('int-badge')?.textContent ?? '0', 10) || 0;
}
