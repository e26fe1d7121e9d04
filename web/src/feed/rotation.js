// The rotation: each visible promotion becomes the newest message for its own
// interval, then the next one follows, round and round.
import { feed } from './state.js';
import { addPromoMessage } from './message.js';
import { clearHistory } from './history.js';

// For a record whose interval is missing, zero, negative or not a number:
// long enough to read, never a busy loop.
export const DEFAULT_INTERVAL_MS = 10000;
// Timers fire at once for delays beyond a signed 32-bit count.
const MAX_TIMER_MS = 2147483647;

/** Milliseconds a promotion stays the newest message. */
export function intervalMs(p) {
  const raw = p ? p.intervalo_segundos : undefined;
  const seconds = typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : raw;
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return DEFAULT_INTERVAL_MS;
  return Math.min(Math.round(seconds * 1000), MAX_TIMER_MS);
}

/** Shows the next promotion and schedules the one after it. */
function playNextPromo() {
  const list = feed.displayPromos;
  if (list.length === 0) return;
  if (feed.currentPromoIndex >= list.length) feed.currentPromoIndex = 0;
  const p = list[feed.currentPromoIndex];
  try {
    addPromoMessage(p);
  } catch (err) {
    // One odd record must not stop the rotation for the rest of the day.
    console.error('No se pudo mostrar la promoción:', err);
  }
  const wait = intervalMs(p);
  feed.currentPromoIndex = (feed.currentPromoIndex + 1) % list.length;
  const handle = setTimeout(() => {
    feed.promoIntervals.delete(handle);
    playNextPromo();
  }, wait);
  feed.promoIntervals.add(handle);
}

export function stopRotation() {
  for (const handle of feed.promoIntervals) clearTimeout(handle);
  feed.promoIntervals.clear();
}

/** Empties the history and starts again from the first visible promotion. */
export function restartRotation() {
  stopRotation();
  clearHistory();
  if (feed.displayPromos.length > 0) {
    feed.currentPromoIndex = 0;
    playNextPromo();
  }
}
