// The target picker: "Todos los equipos", some sites, or chosen workstations,
// with the count it will reach. Built once per form; `setChoices` redraws the
// lists from sedes.php's answer, keeping what is checked. Names go in as text.
import { el, replaceChildren } from '../ui/el.js';
import { MODE_LABELS, TARGET_MODES, everyone, matchingDevices, reachLine } from './logic.js';

const SELECT =
  'w-full px-2 py-1.5 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-800 text-[11px] text-neutral-800 dark:text-neutral-100 focus:outline-none focus:ring-2 focus:ring-emerald-500';
const LIST =
  'flex flex-col gap-0.5 max-h-28 overflow-y-auto custom-scrollbar p-1 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-900';
const ROW =
  'flex items-center gap-1.5 px-1 py-0.5 rounded text-[11px] text-neutral-700 dark:text-neutral-200 cursor-pointer hover:bg-neutral-100 dark:hover:bg-neutral-800';
// More rows than this are reached by typing in the search.
const MAX_DEVICE_ROWS = 200;

/**
 * `name` prefixes the ids of the parts (e.g. 'promo-destino'); `modes` the
 * choices offered; `label` the caption; `onChange(target)` hears every change.
 */
export function buildTargetPicker({ name, modes = TARGET_MODES, label = 'Destino', onChange = () => {} }) {
  let choices = { sedes: [], equipos: [] };
  let state = everyone();
  const mode = el(
    'select',
    { id: `${name}-modo`, class: `target-mode ${SELECT}` },
    modes.map((m) => el('option', { value: m }, MODE_LABELS[m]))
  );
  const sites = el('div', { class: `target-sites hidden ${LIST}`, dataset: { part: 'sedes' } });
  const search = el('input', {
    type: 'search',
    placeholder: 'Buscar equipo o sede...',
    autocomplete: 'off',
    maxlength: '100',
    class: `target-search ${SELECT}`,
  });
  const devices = el('div', { class: LIST, dataset: { part: 'equipos' } });
  const deviceBox = el('div', { class: 'target-devices hidden flex-col gap-1' }, search, devices);
  const reach = el('p', { class: 'target-reach text-[10px] text-neutral-500 dark:text-neutral-400' });
  const root = el(
    'div',
    { id: name, class: 'target-picker flex flex-col gap-1' },
    el(
      'label',
      { for: `${name}-modo`, class: 'text-[10px] font-semibold uppercase tracking-wide text-neutral-500 dark:text-neutral-400' },
      label
    ),
    mode,
    sites,
    deviceBox,
    reach
  );

  const checkRow = (value, caption, checked, onToggle) => {
    const box = el('input', { type: 'checkbox', value, class: 'w-3.5 h-3.5 accent-emerald-600' });
    box.checked = checked;
    box.addEventListener('change', () => onToggle(box.checked));
    return el('label', { class: ROW }, box, el('span', { class: 'min-w-0 truncate' }, caption));
  };
  const toggle = (list, value, on) => (on ? [...new Set([...list, value])] : list.filter((x) => x !== value));
  const changed = () => {
    reach.textContent = reachLine(state, choices);
    onChange(value());
  };

  function drawSites() {
    const rows = choices.sedes.map((s) =>
      checkRow(String(s.id), `${s.nombre} (${s.equipos} equipo${s.equipos === 1 ? '' : 's'})`, state.sedes.includes(s.id), (on) => {
        state = { ...state, sedes: toggle(state.sedes, s.id, on) };
        changed();
      })
    );
    replaceChildren(
      sites,
      rows.length > 0
        ? rows
        : el('p', { class: 'px-1 py-1 text-[11px] text-neutral-500' }, 'Aún no hay sedes. Un administrador las crea en "Máquinas".')
    );
  }

  function drawDevices() {
    const siteNames = new Map(choices.sedes.map((s) => [String(s.id), s.nombre]));
    const found = matchingDevices(choices, search.value);
    const rows = found.slice(0, MAX_DEVICE_ROWS).map((d) => {
      const where = siteNames.get(String(d.sede_id));
      return checkRow(
        d.device_id,
        `${d.nombre || 'Sin nombre'}${where ? ` · ${where}` : ''}`,
        state.equipos.includes(d.device_id),
        (on) => {
          state = { ...state, equipos: toggle(state.equipos, d.device_id, on) };
          changed();
        }
      );
    });
    if (found.length > MAX_DEVICE_ROWS) {
      rows.push(el('p', { class: 'px-1 text-[10px] text-neutral-500' }, `Y ${found.length - MAX_DEVICE_ROWS} más: escribe para buscar.`));
    }
    replaceChildren(
      devices,
      rows.length > 0
        ? rows
        : el(
            'p',
            { class: 'px-1 py-1 text-[11px] text-neutral-500' },
            search.value.trim() ? 'Ningún equipo coincide.' : 'No hay equipos registrados.'
          )
    );
  }

  function showMode() {
    mode.value = state.mode;
    sites.classList.toggle('hidden', state.mode !== 'sedes');
    deviceBox.classList.toggle('hidden', state.mode !== 'equipos');
    deviceBox.classList.toggle('flex', state.mode === 'equipos');
  }

  mode.addEventListener('change', () => {
    state = { ...state, mode: mode.value };
    showMode();
    changed();
  });
  search.addEventListener('input', drawDevices);

  function value() {
    return { mode: state.mode, sedes: [...state.sedes], equipos: [...state.equipos] };
  }

  return {
    root,
    value,
    setChoices(next) {
      choices = { sedes: Array.isArray(next?.sedes) ? next.sedes : [], equipos: Array.isArray(next?.equipos) ? next.equipos : [] };
      drawSites();
      drawDevices();
      reach.textContent = reachLine(state, choices);
    },
    setValue(t) {
      state = modes.includes(t?.mode) ? { mode: t.mode, sedes: [...t.sedes], equipos: [...t.equipos] } : everyone();
      search.value = '';
      showMode();
      drawSites();
      drawDevices();
      changed();
    },
  };
}
