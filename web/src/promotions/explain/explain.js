// Why a promotion is or is not shown today, in plain Spanish, and the days of
// the next two weeks it will be shown on. Everything comes from the feed's
// own decision (scheduleDecision), so what staff read here is what the
// workstations play; this module only puts that decision into words.
import { addDays, calendarOf, guatemalaToday, scheduleDecision, ScheduleError } from '../../feed/schedule.js';

export const PREVIEW_DAYS = 14;

export const HEADING_SHOWN = '¿Por qué se muestra hoy?';
export const HEADING_HIDDEN = '¿Por qué no se muestra hoy?';
export const TEXT_UNREADABLE =
  'No se puede saber: una fecha de la programación no se puede leer, y los equipos siguen con la lista que ya tenían.';

const MONTHS = [
  'enero',
  'febrero',
  'marzo',
  'abril',
  'mayo',
  'junio',
  'julio',
  'agosto',
  'septiembre',
  'octubre',
  'noviembre',
  'diciembre',
];
// As the plural the sentences need ("los martes").
const WEEKDAYS = ['lunes', 'martes', 'miércoles', 'jueves', 'viernes', 'sábados', 'domingos'];
const DAY_NAMES = ['lunes', 'martes', 'miércoles', 'jueves', 'viernes', 'sábado', 'domingo'];
export const WEEKDAY_LETTERS = ['L', 'M', 'X', 'J', 'V', 'S', 'D'];
const QUARTER_SPANS = { Q1: 'enero a marzo', Q2: 'abril a junio', Q3: 'julio a septiembre', Q4: 'octubre a diciembre' };

const parts = (date) => date.split('-').map(Number);

// "5 de enero", with the year only when it is not this one.
function dayText(date, year) {
  const [y, m, d] = parts(date);
  return y === year ? `${d} de ${MONTHS[m - 1]}` : `${d} de ${MONTHS[m - 1]} de ${y}`;
}

// "1–15 de enero", "20 de diciembre – 5 de enero de 2028".
function spanText(r, year) {
  const [ys, ms, ds] = parts(r.start);
  const [ye, me] = parts(r.end);
  if (ys === ye && ms === me) return `${ds}–${dayText(r.end, year)}`;
  if (ys === ye && ys !== year) return `${dayText(r.start, ys)} – ${dayText(r.end, year)}`;
  return `${dayText(r.start, year)} – ${dayText(r.end, year)}`;
}

/** A date range in words, after "el" or "del": "rango 1–15 de enero", "rango que empieza el 1 de marzo". */
function rangeText(r, year) {
  if (r.start && r.end) return `rango ${spanText(r, year)}`;
  if (r.start) return `rango que empieza el ${dayText(r.start, year)} (sin fecha de fin)`;
  return `rango que termina el ${dayText(r.end, year)} (sin fecha de inicio)`;
}

// "enero, marzo y mayo"
function listText(items) {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} y ${items[items.length - 1]}`;
}

const weekDays = (w) => (w === 5 ? 'días 29 a 31' : `días ${w * 7 - 6} a ${w * 7}`);

function rangeReason(c, year) {
  if (c.ok) return `hoy está dentro del ${rangeText(c.match, year)}`;
  if (c.ranges.length === 1) {
    const [r] = c.ranges;
    if (r.start && c.date < r.start) return r.end ? `el ${rangeText(r, year)} aún no empieza` : `empieza el ${dayText(r.start, year)}`;
    return r.start ? `el ${rangeText(r, year)} ya terminó` : `terminó el ${dayText(r.end, year)}`;
  }
  const next = c.ranges
    .filter((r) => r.start && r.start > c.date)
    .map((r) => r.start)
    .sort()[0];
  const none = `hoy no está en ninguno de sus ${c.ranges.length} rangos de fechas`;
  return next ? `${none}; el próximo empieza el ${dayText(next, year)}` : `${none}, y todos ya terminaron`;
}

function reasonOf(c, year) {
  switch (c.rule) {
    case 'range':
      return rangeReason(c, year);
    case 'quarter':
      if (c.chosen.length === 0) return 'no tiene ningún trimestre válido elegido (Q1 a Q4)';
      return c.ok
        ? `el trimestre ${c.value} (${QUARTER_SPANS[c.value]}) está entre los elegidos`
        : `hoy es del trimestre ${c.value} (${QUARTER_SPANS[c.value]}), que no está entre los elegidos (${c.chosen.join(', ')})`;
    case 'month':
      return `${MONTHS[c.value - 1]} ${c.ok ? 'está' : 'no está'} entre los meses elegidos`;
    case 'week':
      return `la semana ${c.value} del mes (${weekDays(c.value)}) ${c.ok ? 'está' : 'no está'} entre las semanas elegidas`;
    default:
      return `los ${WEEKDAYS[c.value - 1]} ${c.ok ? 'están' : 'no están'} entre los días elegidos`;
  }
}

const MODE_NAMES = ['rango', 'trimestre', 'semanal'];

function sentence(decision, year) {
  if (!decision.visible) return `No se muestra: ${reasonOf(decision.checks[decision.checks.length - 1], year)}.`;
  if (decision.checks.length > 0) return `Se muestra: ${listText(decision.checks.map((c) => reasonOf(c, year)))}.`;
  if (!MODE_NAMES.includes(decision.mode))
    return 'Se muestra: su modo de programación no es uno de los conocidos, así que no limita las fechas.';
  return 'Se muestra todos los días: no tiene fechas ni días elegidos.';
}

// "Hoy, martes 5 de enero: no se muestra": a day of the strip for a hover or a screen reader.
function dayLabel(day, visible, isToday) {
  const [, m, d] = parts(day.date);
  const state = visible === null ? 'no se puede saber' : visible ? 'se muestra' : 'no se muestra';
  return `${isToday ? 'Hoy, ' : ''}${DAY_NAMES[day.weekday - 1]} ${d} de ${MONTHS[m - 1]}: ${state}`;
}

function decide(record, day) {
  try {
    return scheduleDecision(record, day);
  } catch (err) {
    if (err instanceof ScheduleError) return null;
    throw err;
  }
}

/**
 * The explanation of `record`'s schedule at instant `now`:
 *   { visible, heading, reason, days: [{ date, weekday, day, visible, today, label }], shownDays }
 * `visible` (today's and each day's) is null, and `reason` says so, when a
 * date cannot be read: the feed then keeps the list it already had.
 */
export function explainSchedule(record, now) {
  const today = guatemalaToday(now);
  const year = parts(today.date)[0];
  const decision = decide(record, today);
  const days = [];
  for (let i = 0; i < PREVIEW_DAYS; i += 1) {
    const day = i === 0 ? today : calendarOf(addDays(today.date, i));
    const d = i === 0 ? decision : decide(record, day);
    const visible = d ? d.visible : null;
    days.push({
      date: day.date,
      weekday: day.weekday,
      day: parts(day.date)[2],
      visible,
      today: i === 0,
      label: dayLabel(day, visible, i === 0),
    });
  }
  return {
    visible: decision ? decision.visible : null,
    heading: decision && decision.visible ? HEADING_SHOWN : HEADING_HIDDEN,
    reason: decision ? sentence(decision, year) : TEXT_UNREADABLE,
    days,
    shownDays: days.filter((d) => d.visible).length,
  };
}
