// Which promotions a workstation shows today. The server lists every
// promotion; each screen decides for itself, always on the calendar of
// America/Guatemala, whatever zone the machine itself runs in.
//
// Pure: the current instant comes in as an argument, so the rule can be
// checked for any day without touching the clock.

const ZONE = 'America/Guatemala';

// Built once: constructing an Intl formatter is far dearer than using one,
// and the feed filters on every refresh.
const calendarFormat = new Intl.DateTimeFormat('en-US', {
  timeZone: ZONE,
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
});

// Thrown when a record holds a value the rule cannot read; the feed then
// keeps everything as it was until the next answer.
export class ScheduleError extends Error {}

/**
 * The calendar values of the day `date` ("YYYY-MM-DD"): weekday 1 = Monday ..
 * 7 = Sunday; weekOfMonth counts whole weeks from the first of the month
 * (days 1-7 are week 1, 29-31 week 5). Plain calendar arithmetic, no zone.
 */
export function calendarOf(date) {
  const [year, month, day] = date.split('-').map(Number);
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  return { date, weekday: d.getUTCDay() || 7, month, weekOfMonth: Math.ceil(day / 7) };
}

/** The date text of the day `days` after `date` (both "YYYY-MM-DD"). */
export function addDays(date, days) {
  const [year, month, day] = date.split('-').map(Number);
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day + days);
  const two = (n) => String(n).padStart(2, '0');
  return `${String(d.getUTCFullYear()).padStart(4, '0')}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

/** Today's calendar values in Guatemala for the instant `now` (Date or ms), as calendarOf. */
export function guatemalaToday(now) {
  const parts = {};
  for (const p of calendarFormat.formatToParts(new Date(now))) parts[p.type] = p.value;
  return calendarOf(`${parts.year.padStart(4, '0')}-${parts.month}-${parts.day}`);
}

function isBlank(v) {
  return v === undefined || v === null || v === '';
}

// "2026-03-31 23:59:59" and "2026-03-31T23:59:59" both mean 2026-03-31.
function datePart(v) {
  if (isBlank(v)) return '';
  if (typeof v !== 'string') throw new ScheduleError(`fecha ilegible: ${JSON.stringify(v)}`);
  return v.trim().split(/\s/)[0].split('T')[0];
}

// "1, 3x,abc" -> [1, 3]: each item read like a lenient number parse.
export function numberList(v) {
  if (typeof v !== 'string') return [];
  const out = [];
  for (const item of v.split(',')) {
    const n = parseInt(item.trim(), 10);
    if (!Number.isNaN(n)) out.push(n);
  }
  return out;
}

function rangeOf(start, end) {
  const r = { start: datePart(start), end: datePart(end) };
  return r.start || r.end ? r : null;
}

function rangesFromList(text) {
  const ranges = [];
  let list;
  try {
    list = typeof text === 'string' ? JSON.parse(text) : text;
  } catch (err) {
    console.warn('Error parseando multiples_fechas', err);
    return ranges;
  }
  if (!Array.isArray(list)) return ranges;
  try {
    for (const item of list) {
      const r = rangeOf(item.inicio, item.fin);
      if (r) ranges.push(r);
    }
  } catch (err) {
    // Ranges read before the faulty element still count.
    console.warn('Error parseando multiples_fechas', err);
  }
  return ranges;
}

// The date ranges a record is played in, [{ start, end }] with either side
// possibly '' (open): the listed ranges when they yield one, else the two
// directly stored ones. The editor shows a record through this same reading,
// so what it shows is what the feed plays.
export function dateRanges(p) {
  if (!isBlank(p.multiples_fechas)) {
    const listed = rangesFromList(p.multiples_fechas);
    if (listed.length > 0) return listed;
  }
  return [rangeOf(p.fecha_inicio, p.fecha_fin), rangeOf(p.fecha_inicio2, p.fecha_fin2)].filter(Boolean);
}

function inRange(date, r) {
  return !(r.start && date < r.start) && !(r.end && date > r.end);
}

const QUARTER_MONTHS = { Q1: [1, 3], Q2: [4, 6], Q3: [7, 9], Q4: [10, 12] };

// "q2, Q4,x" -> ['Q2', 'Q4']: the quarter tokens as the filter compares them
// (trimmed, upper-cased), unknown ones left out. Not text: none.
export function quarterList(v) {
  if (typeof v !== 'string') return [];
  return v
    .split(',')
    .map((token) => token.trim().toUpperCase())
    .filter((token) => Object.hasOwn(QUARTER_MONTHS, token));
}

function quarterOf(month) {
  return Object.keys(QUARTER_MONTHS).find((q) => month >= QUARTER_MONTHS[q][0] && month <= QUARTER_MONTHS[q][1]);
}

// One limit of a list (months, weeks, days): an empty list puts none.
function listCheck(rule, list, value, out) {
  if (list.length === 0) return true;
  const ok = list.includes(value);
  out.push({ rule, ok, chosen: list, value });
  return ok;
}

/**
 * Whether record `p` is shown on the calendar day `today` (as guatemalaToday
 * answers it), and why: { visible, mode, checks }. `checks` holds, in the
 * order the rule applies them, each limit the record puts that was looked
 * at, as { rule, ok, ... }; the first one that fails ends the list and hides
 * the record, and a record with no limits has none. Rules:
 *   'range'   { ranges, match, date } the first range holding today, or null
 *   'quarter' { chosen, value }       chosen quarter tokens, today's quarter
 *   'month' | 'week' | 'weekday'  { chosen, value }  the chosen numbers, today's
 * The feed and the editor's explanation both read this one answer.
 */
export function scheduleDecision(p, today) {
  const mode = isBlank(p.modo_programacion) ? 'rango' : p.modo_programacion;
  const checks = [];
  const decided = (visible) => ({ visible, mode, checks });
  const days = numberList(p.dias_semana);
  if (mode === 'rango') {
    const ranges = dateRanges(p);
    if (ranges.length > 0) {
      const match = ranges.find((r) => inRange(today.date, r)) ?? null;
      checks.push({ rule: 'range', ok: match !== null, ranges, match, date: today.date });
      if (match === null) return decided(false);
    }
  } else if (mode === 'trimestre') {
    if (typeof p.meses === 'string' && p.meses !== '') {
      const chosen = quarterList(p.meses);
      const value = quarterOf(today.month);
      const ok = chosen.includes(value);
      checks.push({ rule: 'quarter', ok, chosen, value });
      if (!ok) return decided(false);
    }
  } else if (mode === 'semanal') {
    return decided(
      listCheck('month', numberList(p.meses), today.month, checks) &&
        listCheck('week', numberList(p.semanas_mes), today.weekOfMonth, checks) &&
        listCheck('weekday', days, today.weekday, checks)
    );
  }
  return decided(listCheck('weekday', days, today.weekday, checks));
}

/**
 * The promotions visible at instant `now`, in the order given and as the same
 * objects. Throws ScheduleError when a record's date field is neither text
 * nor empty.
 */
export function filterVisiblePromos(promos, now) {
  const today = guatemalaToday(now);
  return promos.filter((p) => p !== null && typeof p === 'object' && scheduleDecision(p, today).visible);
}
