// The page-wide events: features announce what happened (`emit`) and others
// react (`on`), so no feature needs to know who listens. Data goes down as
// arguments, actions come up as these events.
//
//   const off = on(SESSION_CHANGED, ({ user, generation }) => ...);
//   emit(SESSION_CHANGED, { user, generation });
//
// A failing listener is logged and does not stop the others.

// Every event name of the page, in one place.
export const SESSION_CHANGED = 'session:changed'; // { user, generation, reason }
export const SESSION_ENDED_BY_SERVER = 'session:ended-by-server'; // { message }
// The same user's session goes on under a new token (after the password was
// asked again); nothing of the page's state changes.
export const SESSION_RENEWED = 'session:renewed'; // { user }
export const REALTIME_CONNECTED = 'realtime:connected'; // { reconnect }
// The API answered again after a time without any answer (the feed's retry).
export const SERVER_REACHED = 'server:reached'; // {}
// Promotions: open one in the editor (from the list, a notification, a
// report) and tell the list and the feed that the stored ones changed.
export const EDIT_PROMOTION = 'promotions:edit'; // { id, promo? }
export const PROMOTIONS_CHANGED = 'promotions:changed'; // { reason, promocion? }
// The feed applied a promotions answer (fresh or the stored copy); the
// management list redraws from it.
export const FEED_UPDATED = 'feed:updated'; // {}
// A support ticket was filed from this page (the tickets list reloads).
export const TICKETS_CHANGED = 'support:tickets-changed'; // {}

const listeners = new Map(); // name -> Set of functions

export function on(name, fn) {
  if (typeof fn !== 'function') throw new TypeError('on() necesita una función');
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  // One entry per registration, so `off` removes only its own.
  const entry = (detail) => fn(detail);
  set.add(entry);
  return () => set.delete(entry);
}

export function emit(name, detail) {
  const set = listeners.get(name);
  if (!set) return 0;
  for (const fn of [...set]) {
    try {
      const outcome = fn(detail);
      if (outcome && typeof outcome.catch === 'function') {
        outcome.catch((err) => console.error(`Error en ${name}:`, err));
      }
    } catch (err) {
      console.error(`Error en ${name}:`, err);
    }
  }
  return set.size;
}
