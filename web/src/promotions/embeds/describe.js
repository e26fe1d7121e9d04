// What staff read about a promotion's embedded page: the warning of the
// server's check at its save, and how many workstations could not show it,
// with the reason most of them gave.
import { LOAD_TIMEOUT_MS } from '../../feed/embeds/watch.js';

const REASONS = Object.freeze({
  sin_respuesta: `la página no terminó de cargar en ${LOAD_TIMEOUT_MS / 1000} s`,
});

/** `{ aviso, fallos }` texts for a row of get_salud_enlaces.php, or null when there is nothing to say. */
export function describeEmbedHealth(row) {
  if (!row) return null;
  const aviso = typeof row.aviso === 'string' && row.aviso !== '' ? row.aviso : null;
  const n = Number.isInteger(row.equipos) && row.equipos > 0 ? row.equipos : 0;
  let fallos = null;
  if (n > 0) {
    const reason = REASONS[row.motivo];
    fallos = `No se pudo mostrar en ${n} ${n === 1 ? 'equipo' : 'equipos'}${reason ? `: ${reason}` : ''}.`;
  }
  return aviso || fallos ? { aviso, fallos } : null;
}
