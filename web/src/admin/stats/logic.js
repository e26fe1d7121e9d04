// The statistics tab's pure rules: days in Guatemala's time, the CSV export
// and the shapes the charts take.

// Guatemala keeps UTC-6 all year.
const ZONE_OFFSET_MS = -6 * 3600 * 1000;
const DAY_MS = 24 * 3600 * 1000;

export const GROUPINGS = Object.freeze([
  ['laboratorio', 'Laboratorio'],
  ['promocion', 'Promoción'],
  ['sede', 'Sede'],
  ['equipo', 'Equipo'],
]);

/** The day ("YYYY-MM-DD") in Guatemala of a time in milliseconds. */
export function guatemalaDay(ms) {
  return new Date(ms + ZONE_OFFSET_MS).toISOString().slice(0, 10);
}

/** "YYYY-MM-DD" as the page shows days: "DD/MM/YYYY". */
export function dayText(day) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day || '');
  return m ? `${m[3]}/${m[2]}/${m[1]}` : String(day ?? '');
}

/** The last 30 days, today included. */
export function defaultRange(nowMs) {
  return { desde: guatemalaDay(nowMs - 29 * DAY_MS), hasta: guatemalaDay(nowMs) };
}

/** What the page checks before asking: a Spanish message, or null when the range is usable. */
export function rangeProblem(desde, hasta) {
  const shape = /^\d{4}-\d{2}-\d{2}$/;
  if (!shape.test(desde || '') || !shape.test(hasta || '')) return 'Elija las dos fechas del periodo.';
  if (hasta < desde) return 'La fecha final es anterior a la inicial.';
  return null;
}

/** Hours with one decimal, in Spanish notation. */
export function hoursText(hours) {
  return `${(Math.round((Number(hours) || 0) * 10) / 10).toLocaleString('es-GT')} h`;
}

/**
 * A CSV cell: quoted when needed, and a leading "=", "+", "-", "@", tab or
 * carriage return neutralised with an apostrophe, so a spreadsheet never runs
 * a title or a workstation name as a formula.
 */
export function csvCell(value) {
  let text = value === null || value === undefined ? '' : String(value);
  if (typeof value !== 'number' && /^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",;\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** The CSV export of an answer of get_estadisticas.php (comma separated, CRLF lines). */
export function statsCsv(answer, grouping) {
  const label = (GROUPINGS.find(([k]) => k === grouping) || GROUPINGS[0])[1];
  const head = grouping === 'promocion'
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
