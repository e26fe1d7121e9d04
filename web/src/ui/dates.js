// The one way the page shows a date and time: Spanish, day first, 24-hour
// clock, in the organisation's zone, whatever language and zone the web
// view runs with ("02/01/2027 20:30").
const DISPLAY_ZONE = 'America/Guatemala';

const parts = new Intl.DateTimeFormat('es-GT', {
  timeZone: DISPLAY_ZONE,
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

// Text the server gives: ISO 8601 with its zone ("2027-01-02T02:30:42Z").
const WITH_ZONE = /^\d{4}-\d\d-\d\d[T ]\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:?\d\d)$/;

// `value` is an instant (Date, milliseconds) or ISO text with a zone; text
// without one (an older answer) or unreadable is shown as it came, and
// nothing as an empty text.
export function formatDateTime(value) {
  if (value === null || value === undefined || value === '') return '';
  if (typeof value === 'string' && !WITH_ZONE.test(value.trim())) return value;
  const date = value instanceof Date ? value : new Date(typeof value === 'string' ? value.trim().replace(' ', 'T') : value);
  if (Number.isNaN(date.getTime())) return String(value);
  const p = Object.fromEntries(parts.formatToParts(date).map((x) => [x.type, x.value]));
  return `${p.day}/${p.month}/${p.year} ${p.hour}:${p.minute}`;
}

const dayMonth = new Intl.DateTimeFormat('es-GT', { timeZone: DISPLAY_ZONE, day: 'numeric', month: 'short' });
const hourMinute = new Intl.DateTimeFormat('es-GT', { timeZone: DISPLAY_ZONE, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

/** A chart tick in the organisation's zone: "4 dic" for days, "14:00" within a day. */
export function formatTick(ms, withinDay) {
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return '';
  return (withinDay ? hourMinute : dayMonth).format(date).replace('.', '');
}
