// The statistics tab's pure rules: the CSV export and the shapes the charts
// take (days in Guatemala's time and CSV cells are the page's shared rules).
import { csvCell } from '../../ui/csv.js';

export { csvCell } from '../../ui/csv.js';
export { dayText, defaultRange, guatemalaDay, rangeProblem } from '../../ui/days.js';

export const GROUPINGS = Object.freeze([
  ['laboratorio', 'Laboratorio'],
  ['promocion', 'Promoción'],
  ['sede', 'Sede'],
  ['equipo', 'Equipo'],
]);

/** Hours with one decimal, in Spanish notation. */
export function hoursText(hours) {
  return `${(Math.round((Number(hours) || 0) * 10) / 10).toLocaleString('es-GT')} h`;
}

/** The CSV export of an answer of get_estadisticas.php (comma separated, CRLF lines). */
export function statsCsv(answer, grouping) {
  const label = (GROUPINGS.find(([k]) => k === grouping) || GROUPINGS[0])[1];
  const head =
    grouping === 'promocion'
      ? [label, 'Laboratorio', 'Impresiones', 'Equipos', 'Horas en pantalla']
      : [label, 'Impresiones', 'Equipos', 'Horas en pantalla'];
  const rows = (answer.grupos || []).map((g) => {
    const hours = Math.round(g.horas * 100) / 100;
    return grouping === 'promocion'
      ? [g.nombre, g.laboratorio, g.impresiones, g.equipos, hours]
      : [g.nombre, g.impresiones, g.equipos, hours];
  });
  return [head, ...rows].map((r) => r.map(csvCell).join(',')).join('\r\n') + '\r\n';
}

/**
 * The time series as uPlot data: every bucket of the range present (zero
 * where nothing was seen), x in seconds.
 */
export function seriesData(answer) {
  const step = answer.intervalo === 'hora' ? 3600 : 86400;
  const from = Date.parse(answer.desde) / 1000;
  const to = Date.parse(answer.hasta) / 1000;
  const counts = new Map((answer.serie || []).map((p) => [Date.parse(p.inicio) / 1000, p.impresiones]));
  const xs = [];
  const ys = [];
  for (let t = from; t < to; t += step) {
    xs.push(t);
    ys.push(counts.get(t) || 0);
  }
  return [xs, ys];
}

/** The bar chart's data: the first `limit` groups, their names cut to fit. */
export function barData(answer, limit = 8, nameChars = 12) {
  const groups = (answer.grupos || []).slice(0, limit);
  const names = groups.map((g) => (g.nombre.length > nameChars ? `${g.nombre.slice(0, nameChars - 1)}…` : g.nombre));
  return { names, data: [groups.map((_, i) => i), groups.map((g) => g.impresiones)] };
}
