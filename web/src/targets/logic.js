// Targets of what staff send to workstations, as plain data. A target is
//   { mode: 'todos' | 'sedes' | 'equipos', sedes: [site ids], equipos: [device ids] }
// and travels as null / 'todos' for every workstation, else as
// { sedes, equipos }. `choices` is what sedes.php answers:
//   { sedes: [{ id, nombre, equipos }], equipos: [{ device_id, nombre, sede_id }] }.

export const TARGET_MODES = Object.freeze(['todos', 'sedes', 'equipos']);
export const MODE_LABELS = Object.freeze({ todos: 'Todos los equipos', sedes: 'Sedes', equipos: 'Equipos elegidos' });
export const TEXT_NO_SITE = 'Elige al menos una sede.';
export const TEXT_NO_DEVICE = 'Elige al menos un equipo.';

const ids = (list) => (Array.isArray(list) ? list : []);

export const everyone = () => ({ mode: 'todos', sedes: [], equipos: [] });

/** The target a stored record carries (`destino`), as picker state. */
export function targetFromRecord(destino) {
  if (!destino || typeof destino !== 'object') return everyone();
  const sedes = ids(destino.sedes)
    .map(Number)
    .filter((n) => Number.isInteger(n) && n > 0);
  const equipos = ids(destino.equipos).filter((d) => typeof d === 'string' && d !== '');
  if (sedes.length === 0 && equipos.length === 0) return everyone();
  // A stored target with both shows as sites; the workstations stay in it.
  return { mode: sedes.length > 0 ? 'sedes' : 'equipos', sedes, equipos };
}

/** What keeps the target from being sent, or null. */
export function targetProblem(t) {
  if (t.mode === 'sedes' && t.sedes.length === 0) return TEXT_NO_SITE;
  if (t.mode === 'equipos' && t.equipos.length === 0) return TEXT_NO_DEVICE;
  return null;
}

/** The target as the realtime events take it: null for every workstation. */
export function targetPayload(t) {
  if (!t || t.mode === 'todos') return null;
  return t.mode === 'sedes' ? { sedes: [...t.sedes], equipos: [...t.equipos] } : { sedes: [], equipos: [...t.equipos] };
}

/** The target as an API form field: 'todos' or the JSON text. */
export function targetField(t) {
  const payload = targetPayload(t);
  return payload === null ? 'todos' : JSON.stringify(payload);
}

/** How many known workstations the target reaches (null: every one). */
export function reachCount(t, choices) {
  const payload = targetPayload(t);
  if (payload === null) return null;
  const chosenSites = new Set(payload.sedes.map(String));
  const reached = new Set(payload.equipos);
  for (const d of ids(choices?.equipos)) {
    if (d.sede_id !== null && d.sede_id !== undefined && chosenSites.has(String(d.sede_id))) reached.add(d.device_id);
  }
  return reached.size;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

/**
 * What a record's `destino` reaches, for a badge: null for every
 * workstation, else { text (counts, e.g. "Solo 2 sedes"), title (the site
 * names that `choices` knows) }.
 */
export function describeTarget(destino, choices) {
  const t = targetFromRecord(destino);
  if (t.mode === 'todos') return null;
  const parts = [];
  if (t.sedes.length > 0) parts.push(plural(t.sedes.length, 'sede', 'sedes'));
  if (t.equipos.length > 0) parts.push(plural(t.equipos.length, 'equipo', 'equipos'));
  const siteNames = new Map(ids(choices?.sedes).map((s) => [String(s.id), String(s.nombre)]));
  const names = t.sedes.map((id) => siteNames.get(String(id))).filter(Boolean);
  return { text: `Solo ${parts.join(' y ')}`, title: names.join(', ') };
}

/** The picker's summary under its list. */
export function reachLine(t, choices) {
  const problem = targetProblem(t);
  if (problem) return problem;
  const n = reachCount(t, choices);
  if (n === null) return 'Llegará a todos los equipos.';
  return n === 0 ? 'Ningún equipo registrado está en este destino.' : `Llegará a ${plural(n, 'equipo', 'equipos')}.`;
}

/**
 * What the sender of a targeted alert or command is told it reached, from
 * the relay's answer: "Comando enviado a 3 equipos conectados". With several
 * servers, the machines another server delivers to are named apart:
 * "… (2 a través de otro servidor)".
 */
export function sentToText(what, answer) {
  const n = Number(answer?.alcanzados) || 0;
  const elsewhere = Number(answer?.en_otro_servidor) || 0;
  const text = `${what} enviado a ${plural(n, 'equipo conectado', 'equipos conectados')}`;
  return elsewhere > 0 ? `${text} (${elsewhere} a través de otro servidor)` : text;
}

/** Workstations whose name, id or site name contain the query (case and accents aside). */
export function matchingDevices(choices, query) {
  const fold = (s) =>
    String(s ?? '')
      .normalize('NFD')
      .replace(/\p{M}/gu, '')
      .toLowerCase();
  const q = fold(query).trim();
  const siteNames = new Map(ids(choices?.sedes).map((s) => [String(s.id), s.nombre]));
  const list = ids(choices?.equipos);
  if (q === '') return list;
  return list.filter((d) => [d.nombre, d.device_id, siteNames.get(String(d.sede_id))].some((f) => fold(f).includes(q)));
}
