// The devices panel's pure rules: which machines a search shows, and how a
// command's receipt reads on a machine's card.
import { formatDateTime } from '../../ui/dates.js';

const lower = (v) => (v === undefined || v === null ? '' : String(v)).toLowerCase();

// A machine matches when the trimmed, lower-cased query is empty or found in
// its name, user code, state or device id (an absent field counts as empty).
export function deviceMatches(device, query) {
  const q = lower(query).trim();
  if (q === '') return true;
  return [device.nombre, device.user_code, device.estado, device.device_id].some((field) => lower(field).includes(q));
}

// The lower-cased text a search looks in, per machine, computed once per
// list so a keystroke over thousands of machines only compares strings.
// Fields are joined by a line break, which a one-line query never holds.
export function searchIndex(devices) {
  return devices.map((d) => [d.nombre, d.user_code, d.estado, d.device_id].map(lower).join('\n'));
}

// Whether a machine is in the site filter's choice: '' any, 'ninguna' no
// site, else a site id.
export function inSite(device, site) {
  if (site === '' || site === undefined || site === null) return true;
  const own = device.sede_id === null || device.sede_id === undefined ? '' : String(device.sede_id);
  return site === 'ninguna' ? own === '' : own === String(site);
}

// Ids of the machines matching `query` and the site filter, from the list
// and its index; null when neither filters (all match).
export function matchingIds(devices, index, query, site = '') {
  const q = lower(query).trim();
  if (q === '' && (site === '' || site === null || site === undefined)) return null;
  const ids = new Set();
  for (let i = 0; i < devices.length; i++) {
    if ((q === '' || index[i].includes(q)) && inSite(devices[i], site)) ids.add(devices[i].device_id);
  }
  return ids;
}

export function filterDevices(devices, query) {
  const q = lower(query).trim();
  if (q === '') return devices;
  return devices.filter((d) => deviceMatches(d, q));
}

const COMMAND_LABELS = Object.freeze({
  exit: 'Cerrar',
  relaunch: 'Reiniciar',
  update: 'Actualizar',
  uninstall: 'Desinstalar',
});

const STATES = Object.freeze({
  pendiente: { text: 'pendiente', tone: 'amber' },
  entregado: { text: 'entregado', tone: 'blue' },
  ejecutado: { text: 'ejecutado', tone: 'emerald' },
  expirado: { text: 'expirado', tone: 'neutral' },
  rechazado: { text: 'rechazado por el equipo', tone: 'red' },
});

// The card's receipt line for `ultimo_comando` (absent from servers without
// receipts: then nothing shows). Answers { text, tone, state } or null.
export function commandReceipt(ultimo) {
  if (!ultimo || typeof ultimo !== 'object' || typeof ultimo.comando !== 'string') return null;
  const state = Object.hasOwn(STATES, ultimo.estado) ? ultimo.estado : null;
  if (state === null) return null;
  const word = COMMAND_LABELS[ultimo.comando] || ultimo.comando;
  const scope = ultimo.global ? ' (a todas)' : '';
  const when = typeof ultimo.fecha === 'string' && ultimo.fecha !== '' ? ` · ${formatDateTime(ultimo.fecha)}` : '';
  const by = typeof ultimo.enviado_por === 'string' && ultimo.enviado_por !== '' ? ` · ${ultimo.enviado_por}` : '';
  let text = `Último comando: ${word}${scope} — ${STATES[state].text}`;
  if (state === 'pendiente' && typeof ultimo.expira === 'string' && ultimo.expira !== '') text += ` hasta ${formatDateTime(ultimo.expira)}`;
  if (state === 'rechazado' && typeof ultimo.detalle === 'string' && ultimo.detalle !== '') text += `: ${ultimo.detalle}`;
  return { text: `${text}${when}${by}`, tone: STATES[state].tone, state };
}

// What the sender is told once the relay accepted a command for one machine.
// With several servers, one connected to another server is reached through it.
export function singleCommandOutcome(answer) {
  if (answer.alcanzados > 0 && answer.en_otro_servidor > 0) {
    return { text: 'Comando enviado: el equipo está conectado a otro servidor, que se lo entrega.', type: 'success' };
  }
  if (answer.alcanzados > 0) return { text: 'Comando enviado exitosamente', type: 'success' };
  if (answer.pendientes > 0) {
    return { text: 'El equipo no está conectado: recibirá el comando cuando se conecte, si no expira antes.', type: 'info' };
  }
  return { text: 'El equipo no está conectado; el comando no se entregó.', type: 'error' };
}
