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
  weekday: 'short',
});

const WEEKDAYS = { Mon: 1, Tue: 2, Wed: 3, Thu: 4, Fri: 5, Sat: 6, Sun: 7 };

// Thrown when a record holds a value the rule cannot read; the feed then
// keeps everything as it was until the next answer.
export class ScheduleError extends Error {}

/**
 * Today's calendar values in Guatemala for the instant `now` (Date or ms).
 * weekday: 1 = Monday .. 7 = Sunday; weekOfMonth counts whole weeks from the
 * first of the month (days 1-7 are week 1, 29-31 week 5).
 */
export function guatemalaToday(now) {
  const parts = {};
  for (const p of calendarFormat.formatToParts(new Date(now))) parts[p.type] = p.value;
  const day = Number(parts.day);
  return {
    date: `${parts.year.padStart(4, '0')}-${parts.month}-${parts.day}`,
    weekday: WEEKDAYS[parts.weekday],
    month: Number(parts.month),
    weekOfMonth: Math.ceil(day / 7),
  };
}

function isBlank(v) {
  return v === undefined || v === null || v === '';
}

// "2026-03-31 23:59:59" and "2026-03-31T23:59:59" both mean 2026-03-31.
export function datePart(v) {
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
  return v.split(',').map((token) => token.trim().toUpperCase()).filter((token) => Object.hasOwn(QUARTER_MONTHS, token));
}

function inQuarters(text, month) {
  return quarterList(text).some((token) => {
    const q = QUARTER_MONTHS[token];
    return month >= q[0] && month <= q[1];
  });
}

function allows(list, value) {
  return list.length === 0 || list.includes(value);
}

function isVisible(p, today) {
  const mode = isBlank(p.modo_programacion) ? 'rango' : p.modo_programacion;
  const days = numberList(p.dias_semana);
  if (mode === 'rango') {
    const ranges = dateRanges(p);
    if (ranges.length > 0 && !ranges.some((r) => inRange(today.date, r))) return false;
  } else if (mode === 'trimestre') {
    if (typeof p.meses === 'string' && p.meses !== '' && !inQuarters(p.meses, today.month)) return false;
  } else if (mode === 'semanal') {
    return allows(numberList(p.meses), today.month)
      && allows(numberList(p.semanas_mes), today.weekOfMonth)
      && allows(days, today.weekday);
  }
  return allows(days, today.weekday);
}

/**
 * The promotions visible at instant `now`, in the order given and as the same
 * objects. Throws ScheduleError when a record's date field is neither text
 * nor empty.
 */
export function filterVisiblePromos(promos, now) {
  const today = guatemalaToday(now);
  return promos.filter((p) => p !== null && typeof p === 'object' && isVisible(p, today));
}
