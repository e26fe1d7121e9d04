// The staff parts around the sessions: each loaded part runs for the session
// of a role its feature serves. It starts at every login, also when it loads
// after the login happened, and stops at logout and at every change of
// user, before the next start. Nothing here touches the document: the page
// hands in how to find a tab's panel and how to hear server events.
import { on, SESSION_CHANGED } from '../bus.js';
import { getCurrentUser, getSessionGeneration } from '../state/session.js';
import { serves } from './registry.js';

function guarded(what, fn) {
  try {
    return fn();
  } catch (err) {
    console.error(`Error ${what}:`, err);
    return undefined;
  }
}

/**
 * `features`: the staff features in registration order; `panelOf(feature)`
 * answers the element of its tab's panel; `listen(key, events)` hears
 * server events and answers what stops hearing them.
 */
export function createStaffSessions({ features, panelOf = () => null, listen = () => () => {} }) {
  const parts = new Map(); // feature key -> checked staff part
  const running = new Map(); // feature -> { stop, panel, off } of the session in course

  function startOne(feature, session) {
    const part = parts.get(feature.key);
    const entry = guarded(`al iniciar ${feature.key}`, () => {
      if (part.panel) {
        const element = panelOf(feature);
        if (!element) return null;
        const panel = part.panel(element, session);
        return { stop: () => panel.stop(), panel };
      }
      const stop = part.start ? part.start(session) : null;
      return { stop: typeof stop === 'function' ? stop : () => {}, panel: null };
    });
    if (!entry) return;
    running.set(feature, { ...entry, off: listen(feature.key, part.events) });
  }

  function stopAll() {
    for (const [feature, entry] of running) {
      entry.off();
      guarded(`al detener ${feature.key}`, entry.stop);
    }
    running.clear();
  }

  // Starts, for the session open now, the loaded parts that serve it and do
  // not run yet, in registration order.
  function startServed() {
    const session = { user: getCurrentUser(), generation: getSessionGeneration() };
    for (const feature of features) {
      if (parts.has(feature.key) && !running.has(feature) && serves(feature, session.user)) startOne(feature, session);
    }
  }

  on(SESSION_CHANGED, () => {
    stopAll();
    startServed();
  });

  return {
    /** Takes loaded parts (Map key -> part) and starts those the session in course gets. */
    add(loaded) {
      for (const [key, part] of loaded) parts.set(key, part);
      startServed();
    },
    /** What choosing the tab of `feature` runs: its part's load (the panel's, for the session in course). */
    tabLoader(feature) {
      return () => {
        const part = parts.get(feature.key);
        if (!part) return undefined;
        if (part.panel) return running.get(feature)?.panel?.load?.();
        return part.load?.();
      };
    },
  };
}
