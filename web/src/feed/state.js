// The feed's page state. The feed alone writes it; the management list and
// the editor read the last answer's records through the getters.

export const feed = {
  // Every record of the last processed answer, in the server's order.
  activePromos: [],
  // Today's visible records, in the same order.
  displayPromos: [],
  // Index in displayPromos of the next promotion to show.
  currentPromoIndex: 0,
  // Rotation timers not yet fired (a fired one removes itself, so the set
  // stays at one entry however long the page runs).
  promoIntervals: new Set(),
  // JSON text of the last visible list; undefined at start counts as "[]".
  lastDisplayPromosStr: undefined,
};

export const getActivePromos = () => feed.activePromos;
