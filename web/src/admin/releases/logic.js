// The rules of the releases panel as plain data: what a release's rollout
// card says, which actions it offers, and what a widening may ask for. A
// release's `distribucion` is what actualizaciones.php answers:
//   { porcentaje, destino: { sedes, equipos }, estado, max_fallos,
//     ofrecida, equipos, instaladas, fallidas, motivos: [{ motivo, equipos }] }

export const STATE_LABELS = Object.freeze({
  activa: 'En curso',
  pausada: 'En pausa',
  detenida: 'Detenida por fallos',
});

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const list = (v) => (Array.isArray(v) ? v : []);
const count = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

/** A rollout as the panel reads it, with defaults for a server that sends none. */
export function rolloutOf(release) {
  const d = release && typeof release.distribucion === 'object' && release.distribucion !== null ? release.distribucion : {};
  return {
    porcentaje: Math.min(100, Math.max(0, count(d.porcentaje ?? 100))),
    sedes: list(d.destino?.sedes).map(Number),
    equipos: list(d.destino?.equipos),
    estado: STATE_LABELS[d.estado] ? d.estado : 'activa',
    maxFallos: d.max_fallos === null || d.max_fallos === undefined ? null : count(d.max_fallos),
    ofrecida: count(d.ofrecida),
    total: count(d.equipos),
    instaladas: count(d.instaladas),
    fallidas: count(d.fallidas),
    motivos: list(d.motivos).map((m) => ({ motivo: String(m?.motivo ?? ''), equipos: count(m?.equipos) })),
  };
}

/** Offered to the whole fleet: nothing left to widen. */
export const isComplete = (r) => r.porcentaje >= 100;

/** The badge: "Para todos", "En curso · 10 %", "En pausa", "Detenida por fallos". */
export function stateBadge(r) {
  if (r.estado !== 'activa') return STATE_LABELS[r.estado];
  return isComplete(r) ? 'Para todos los equipos' : `En curso · ${r.porcentaje} %`;
}

/** Who is offered it, naming the sites by `siteNames` (Map id → name). */
export function audienceLine(r, siteNames = new Map()) {
  const parts = [];
  if (isComplete(r)) {
    parts.push('a todos los equipos');
  } else {
    if (r.porcentaje > 0) parts.push(`al ${r.porcentaje} % de los equipos`);
    if (r.sedes.length > 0) {
      const names = r.sedes.map((id) => siteNames.get(String(id)) ?? `sede ${id}`);
      parts.push(`${r.sedes.length === 1 ? 'a la sede' : 'a las sedes'} ${names.join(', ')}`);
    }
    if (r.equipos.length > 0) parts.push(`a ${plural(r.equipos.length, 'equipo elegido', 'equipos elegidos')}`);
  }
  return `Ofrecida ${parts.join(' y ')}: ${r.ofrecida} de ${plural(r.total, 'equipo registrado', 'equipos registrados')}.`;
}

/** The results line: installed, failed, and the limit that stops it. */
export function resultsLine(r) {
  const limit = r.maxFallos === null ? '' : ` Se detiene si fallan más de ${plural(r.maxFallos, 'equipo', 'equipos')}.`;
  return `Instalada en ${r.instaladas} · Falló en ${r.fallidas}.${limit}`;
}

/** Failures by reason, most frequent first: "3 equipos: motivo". */
export const reasonLines = (r) => r.motivos.map((m) => `${plural(m.equipos, 'equipo', 'equipos')}: ${m.motivo}`);

/** The buttons the card offers, in order. */
export function rolloutActions(r) {
  const actions = [];
  if (!isComplete(r)) actions.push('widen');
  if (r.estado === 'activa') actions.push('pause');
  else actions.push('resume');
  actions.push('withdraw');
  return actions;
}

/**
 * A widening from the card's editor ({ porcentaje: text, sedes: [ids] }):
 * { fields } to send, or { problem } in Spanish. It never narrows.
 */
export function widening(r, { porcentaje, sedes }) {
  const text = String(porcentaje ?? '').trim();
  const n = Number(text);
  if (text === '' || !Number.isInteger(n) || n < 0 || n > 100) {
    return { problem: 'El porcentaje debe ser un número entero de 0 a 100.' };
  }
  if (n < r.porcentaje) return { problem: `El porcentaje solo puede subir: ahora es ${r.porcentaje} %.` };
  const chosen = [...new Set([...r.sedes, ...list(sedes).map(Number)])].sort((a, b) => a - b);
  const addsSites = chosen.length > r.sedes.length;
  if (n === r.porcentaje && !addsSites) return { problem: 'Sube el porcentaje o elige otra sede para ampliarla.' };
  const fields = { porcentaje: String(n) };
  if (addsSites) fields.destino = JSON.stringify({ sedes: chosen, equipos: [...r.equipos] });
  return { fields, porcentaje: n, nuevasSedes: chosen.filter((id) => !r.sedes.includes(id)) };
}

/**
 * The rollout fields of the publishing form: "todos" offers it to every
 * workstation; "parte" to a percentage and to chosen sites.
 */
export function publishRollout({ alcance, porcentaje, sedes, maxFallos }) {
  const fields = {};
  const limit = String(maxFallos ?? '').trim();
  if (limit !== '') {
    const n = Number(limit);
    if (!Number.isInteger(n) || n < 0) return { problem: 'El límite de fallos debe ser un número entero de 0 o más.' };
    fields.max_fallos = String(n);
  }
  if (alcance !== 'parte') return { fields: { ...fields, porcentaje: '100' } };
  const text = String(porcentaje ?? '').trim();
  const n = Number(text === '' ? 0 : text);
  if (!Number.isInteger(n) || n < 0 || n > 100) return { problem: 'El porcentaje debe ser un número entero de 0 a 100.' };
  const chosen = [...new Set(list(sedes).map(Number))].sort((a, b) => a - b);
  if (n === 0 && chosen.length === 0) return { problem: 'Elige un porcentaje mayor que 0 o al menos una sede.' };
  fields.porcentaje = String(n);
  if (chosen.length > 0) fields.destino = JSON.stringify({ sedes: chosen, equipos: [] });
  return { fields };
}
