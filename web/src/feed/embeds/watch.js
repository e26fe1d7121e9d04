// Whether the embedded pages of the feed load, as pure logic fed by events.
// A frame's `load` fires for an error page too (a refused frame, a 404), so
// the one sign the page can trust is its absence: a frame that has been on
// screen, online, for `timeoutMs` without loading failed ("sin_respuesta").
// Time offline or off screen does not count, and a frame that loads after
// all is reported shown.
export const LOAD_TIMEOUT_MS = 20000;

/**
 * `report({ promoId, url, estado: 'fallo' | 'ok', motivo })` receives each
 * change of a frame's outcome.
 */
export function createFrameWatch(report, { timeoutMs = LOAD_TIMEOUT_MS } = {}) {
  const frames = new Map(); // key -> { promoId, url, loaded, failed, onScreen, waited, since }

  function pause(f, now) {
    if (f.since !== null) f.waited += now - f.since;
    f.since = null;
  }

  return {
    /** A frame entered the feed. */
    add(key, promoId, url) {
      if (!frames.has(key)) frames.set(key, { promoId, url, loaded: false, failed: false, onScreen: false, waited: 0, since: null });
    },
    /** Whether any of the frame is in the viewport. */
    setOnScreen(key, onScreen, now, online) {
      const f = frames.get(key);
      if (!f) return;
      f.onScreen = onScreen;
      if (onScreen && online && f.since === null) f.since = now;
      else if (!onScreen || !online) pause(f, now);
    },
    /** The connection came or went: only time online counts. */
    setOnline(online, now) {
      for (const f of frames.values()) {
        if (!online) pause(f, now);
        else if (f.onScreen && f.since === null) f.since = now;
      }
    },
    loaded(key) {
      const f = frames.get(key);
      if (!f || f.loaded) return;
      f.loaded = true;
      if (f.failed) report({ promoId: f.promoId, url: f.url, estado: 'ok' });
    },
    /** Called every second or so: frames waiting too long fail now. */
    tick(now) {
      for (const f of frames.values()) {
        if (f.loaded || f.failed || f.since === null) continue;
        if (f.waited + (now - f.since) >= timeoutMs) {
          f.failed = true;
          report({ promoId: f.promoId, url: f.url, estado: 'fallo', motivo: 'sin_respuesta' });
        }
      }
    },
    remove(key) {
      frames.delete(key);
    },
  };
}
