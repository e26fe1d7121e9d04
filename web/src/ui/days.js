// Days as administrators choose them for a period: "YYYY-MM-DD" in
// Guatemala's time, whatever zone the web view runs in.

// Guatemala keeps UTC-6 all year.
const ZONE_OFFSET_MS = -6 * 3600 * 1000;
const DAY_MS = 24 * 3600 * 1000;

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
