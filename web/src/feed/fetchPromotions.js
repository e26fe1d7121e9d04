// Fetching and processing the promotion list: the stored offline copy, the
// schedule filter, change detection and the restart of the rotation.
import { apiGet } from '../api/client.js';
import { emit, on, FEED_UPDATED, REALTIME_CONNECTED, SERVER_REACHED } from '../bus.js';
import { PROMOS_CACHE_KEY } from '../frame/cache.js';
import { getCurrentUser } from '../state/session.js';
import { readIdentity } from '../fleet/identity.js';
import { feed } from './state.js';
import { filterVisiblePromos } from './schedule.js';
import { restartRotation } from './rotation.js';
import { cacheImages, cleanupCache } from './imageCache.js';
import { renderOfflineNotice } from './offlineNotice.js';

// Without an answer the feed asks again after 5 s, then twice as long each
// time up to 5 minutes, rather than waiting for the 10-minute refresh.
const RETRY_FIRST_MS = 5000;
const RETRY_MAX_MS = 300000;

// The text last written under PROMOS_CACHE_KEY by this page, so an unchanged
// answer is not written again on every refresh.
let storedText = null;

function storeAnswer(body) {
  const text = JSON.stringify(body);
  if (text === storedText) return;
  try {
    localStorage.setItem(PROMOS_CACHE_KEY, text);
    storedText = text;
  } catch (err) {
    console.warn('No se pudo guardar la copia de promociones:', err);
  }
}

function storedAnswer() {
  try {
    const text = localStorage.getItem(PROMOS_CACHE_KEY);
    return text === null ? null : JSON.parse(text);
  } catch (err) {
    console.warn('Copia de promociones ilegible:', err);
    return null;
  }
}

/**
 * Applies one promotions answer (fresh or stored) at instant `now`. Any
 * error, such as a record the schedule filter cannot read, abandons the rest
 * and leaves the feed as it was. Returns whether the rotation restarted.
 * `everyPromotion`: the whole list (every target) the management list shows
 * while staff are logged in; the feed itself shows only `answer`, the list
 * for this workstation.
 */
export function processAnswer(answer, now = Date.now(), everyPromotion = null) {
  if (!answer || answer.success !== true) return false;
  try {
    const list = answer.promociones ?? [];
    if (!Array.isArray(list)) throw new TypeError('promociones no es una lista');
    const whole = Array.isArray(everyPromotion?.promociones) ? everyPromotion.promociones : list;
    feed.activePromos = whole;
    const visible = filterVisiblePromos(list, now);
    const text = JSON.stringify(visible);
    const changed = text !== (feed.lastDisplayPromosStr ?? '[]');
    feed.displayPromos = visible;
    feed.lastDisplayPromosStr = text;
    if (changed) restartRotation();
    emit(FEED_UPDATED, {});
    cacheImages(visible);
    cleanupCache(visible);
    return changed;
  } catch (err) {
    console.debug('Pasada de promociones abandonada:', err);
    return false;
  }
}

// Raised on window after every fetchPromotions run, whatever its outcome, so
// other parts of the page can follow the feed without polling it:
//   detail.source   'server' | 'stored' (the offline copy) | 'none' (no answer, no copy)
//   detail.changed  whether the visible list changed and the rotation restarted
export const PROMOTIONS_REFRESHED = 'orbia:promociones';

function announce(source, changed) {
  window.dispatchEvent(new CustomEvent(PROMOTIONS_REFRESHED, { detail: { source, changed } }));
}

const retry = { timer: null, delayMs: RETRY_FIRST_MS, unreachable: false };

function retryLater() {
  if (retry.timer !== null) return;
  retry.timer = setTimeout(() => {
    retry.timer = null;
    fetchPromotions();
  }, retry.delayMs);
  retry.delayMs = Math.min(retry.delayMs * 2, RETRY_MAX_MS);
}

function reached() {
  if (retry.timer !== null) clearTimeout(retry.timer);
  retry.timer = null;
  retry.delayMs = RETRY_FIRST_MS;
  renderOfflineNotice(null);
  if (retry.unreachable) {
    retry.unreachable = false;
    emit(SERVER_REACHED, {});
  }
}

function unreachable(source) {
  retry.unreachable = true;
  renderOfflineNotice(source);
  retryLater();
}

// A realtime reconnection means the server is back, or was away: the feed
// catches up at once.
on(REALTIME_CONNECTED, ({ reconnect } = {}) => {
  if (reconnect || retry.unreachable) fetchPromotions();
});

// The workstation names itself, so the server answers only what targets it.
const ownQuery = () => {
  const { deviceId } = readIdentity();
  return deviceId ? { device_id: deviceId } : {};
};

/** Fetches, filters and shows the promotions. Never rejects. */
export async function fetchPromotions() {
  // Staff manage every promotion, also those for other workstations.
  const [result, whole] = await Promise.all([
    apiGet('promociones.php', ownQuery()),
    getCurrentUser() ? apiGet('promociones.php', {}) : null,
  ]);
  let answer;
  let source = 'server';
  if (result.answered) {
    answer = result.body;
    if (result.ok) storeAnswer(answer);
  } else {
    console.warn('Promociones no disponibles, usando la copia guardada:', result.message);
    answer = storedAnswer();
    source = answer ? 'stored' : 'none';
  }
  const changed = answer ? processAnswer(answer, Date.now(), whole?.ok ? whole.body : null) : false;
  if (result.answered) reached();
  else unreachable(source);
  announce(source, changed);
}
