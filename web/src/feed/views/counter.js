// Proof of view, as pure logic fed by events: a card counts one impression
// once at least half of it has been in view for a whole second while the
// page itself could be seen (document visible, window shown, session not
// locked). Its seconds on screen are credited from the start of that view,
// in pieces (`flush`), so a card left in view for hours is split by the hour.
export const MIN_RATIO = 0.5;
const DWELL_MS = 1000;

/**
 * `emit({ promoId, at, impresiones, segundos })` receives every count; `at`
 * is the time (ms) it belongs to.
 */
export function createViewCounter(emit, { minRatio = MIN_RATIO, dwellMs = DWELL_MS } = {}) {
  const cards = new Map(); // key -> { promoId, ratio, since, counted, credited }
  let pageVisible = true;

  const inView = (c) => pageVisible && c.ratio >= minRatio;

  // Ends a view: what it earned is emitted, the card waits for a new one.
  function close(c, now) {
    if (c.since !== null && c.counted) {
      const segundos = (now - c.credited) / 1000;
      if (segundos > 0) emit({ promoId: c.promoId, at: now, impresiones: 0, segundos });
    }
    c.since = null;
    c.counted = false;
  }

  function open(c, now) {
    if (c.since === null && inView(c)) {
      c.since = now;
      c.credited = now;
    }
  }

  function settle(c, now) {
    if (inView(c)) open(c, now);
    else close(c, now);
  }

  return {
    /** The share of a card (0..1) in the viewport changed. */
    intersect(key, promoId, ratio, now) {
      let c = cards.get(key);
      if (!c) {
        c = { promoId, ratio: 0, since: null, counted: false, credited: 0 };
        cards.set(key, c);
      }
      c.ratio = ratio;
      settle(c, now);
    },
    /** Whether anyone could see the page at all. */
    setPageVisible(visible, now) {
      pageVisible = Boolean(visible);
      for (const c of cards.values()) settle(c, now);
    },
    /** The card left the page. */
    remove(key, now) {
      const c = cards.get(key);
      if (!c) return;
      close(c, now);
      cards.delete(key);
    },
    /** Called every second: views that lasted the dwell time count now. */
    tick(now) {
      for (const c of cards.values()) {
        if (c.since !== null && !c.counted && now - c.since >= dwellMs) {
          c.counted = true;
          emit({ promoId: c.promoId, at: now, impresiones: 1, segundos: 0 });
        }
      }
    },
    /** Credits the seconds of views still going on, up to now. */
    flush(now) {
      for (const c of cards.values()) {
        if (c.since !== null && c.counted && now > c.credited) {
          emit({ promoId: c.promoId, at: now, impresiones: 0, segundos: (now - c.credited) / 1000 });
          c.credited = now;
        }
      }
    },
    /** Whether a card is in a view that has counted (for tests and tools). */
    counted(key) {
      return cards.get(key)?.counted === true;
    },
  };
}
