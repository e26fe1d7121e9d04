// Pure rules of alerts and reminders: reading times, expiry, the reminders
// list (order, duplicates, who may see one), the bar's rotation and the
// viewer's position. Times are in milliseconds since the epoch.

// No reading time is longer than an hour, whatever a record says.
const MAX_READING_SECONDS = 3600;

// Whole seconds from a number or numeric text; 0 when absent, not a number
// or negative; at most MAX_READING_SECONDS.
export function readingSeconds(value) {
  const n = Number.parseInt(typeof value === 'number' ? String(Math.trunc(value)) : String(value ?? ''), 10);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(n, MAX_READING_SECONDS);
}

// The expiry instant: `expiracion_timestamp` when set, else
// `fecha_expiracion` with its first space replaced by "T" (without a zone it
// is local time). null when neither can be read: such a record is ignored.
export function expiryOf(record) {
  const stamp = record ? record.expiracion_timestamp : undefined;
  if (stamp !== undefined && stamp !== null && stamp !== '') {
    const n = Number(stamp);
    if (Number.isFinite(n)) return n;
  }
  const text = record ? record.fecha_expiracion : undefined;
  if (typeof text !== 'string' || text.trim() === '') return null;
  const when = Date.parse(text.trim().replace(' ', 'T'));
  return Number.isFinite(when) ? when : null;
}

export const sameId = (a, b) => a !== undefined && a !== null && b !== undefined && b !== null && String(a) === String(b);

// Whether the logged-in user made this reminder (a user id of 0 or empty
// never matches: the emergency login and older records).
export function isOwnReminder(record, user) {
  if (!user || user.id === undefined || user.id === null || user.id === '' || Number(user.id) === 0) return false;
  return sameId(record.created_by, user.id);
}

// A record the page keeps: an id, something to show, a readable expiry
// still in the future.
export function usableReminder(record, now) {
  if (!record || typeof record !== 'object') return false;
  if (record.id === undefined || record.id === null || record.id === '') return false;
  const expiry = expiryOf(record);
  return expiry !== null && expiry > now;
}

// The server's list as the page keeps it: usable records, the first of each
// id, others' only.
export function initialReminders(records, user, now) {
  const out = [];
  for (const r of Array.isArray(records) ? records : []) {
    if (!usableReminder(r, now) || isOwnReminder(r, user)) continue;
    if (out.some((x) => sameId(x.id, r.id))) continue;
    out.push(r);
  }
  return out;
}

// A reminder that arrives goes to the front; one already there (the same id)
// is replaced, not doubled.
export function withArrival(list, record) {
  return [record, ...list.filter((r) => !sameId(r.id, record.id))];
}

export function withoutExpired(list, now) {
  return list.filter((r) => {
    const expiry = expiryOf(r);
    return expiry !== null && expiry > now;
  });
}

// Index of the reminder with `id`, or 0.
export function positionOf(list, id) {
  const i = list.findIndex((r) => sameId(r.id, id));
  return i < 0 ? 0 : i;
}

export function step(position, length, by) {
  if (length <= 0) return 0;
  return (((position + by) % length) + length) % length;
}

// The bar's position after a redraw: kept on the same reminder when it is
// still there, else back inside the list.
export function keptRotation(oldList, oldPosition, newList) {
  if (newList.length === 0) return 0;
  const shown = oldList[oldPosition];
  if (shown) {
    const i = newList.findIndex((r) => sameId(r.id, shown.id));
    if (i >= 0) return i;
  }
  return Math.min(oldPosition, newList.length - 1);
}

// The countdown badge on a close button that waits: "12s".
export const secondsBadge = (n) => `${n}s`;
