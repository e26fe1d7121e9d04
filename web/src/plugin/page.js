// The page's features at run time: src/features.js registers each one here
// (the rules are plugin/registry.js's), and the page's start draws their
// tabs, hears their server events, runs their set-up and the start-up
// sequence. The staff parts load at the first login (the public page never
// downloads them) and run around the sessions (plugin/sessions.js).
import { on, SESSION_CHANGED } from '../bus.js';
import { byId } from '../dom.js';
import { setTabLoader, setupTabs } from '../frame/tabs.js';
import { onServerEvent, SERVER_EVENTS } from '../realtime/connection.js';
import { getCurrentUser } from '../state/session.js';
import { init } from '../startup.js';
import { createRegistry, matchStaffParts } from './registry.js';
import { createStaffSessions } from './sessions.js';

const registry = createRegistry({ serverEvents: SERVER_EVENTS });
let plan = null;
let sessions = null;
let loading = null;
let pageStarted;
const started = new Promise((resolve) => {
  pageStarted = resolve;
});

/** Adds a feature; only src/features.js calls this, one line per feature. */
export function registerFeature(descriptor) {
  return registry.add(descriptor);
}

function listen(key, events) {
  const offs = Object.entries(events || {}).map(([name, fn]) => {
    try {
      return onServerEvent(name, fn);
    } catch (err) {
      console.error(`Error al escuchar ${name} (${key}):`, err);
      return null;
    }
  });
  return () => offs.forEach((off) => off?.());
}

// The build gathers every staff.js into this one module (web/build.mjs).
async function loadParts() {
  const module = await import('orbia:staff-parts');
  sessions.add(matchStaffParts(plan.staff, module.default, { serverEvents: SERVER_EVENTS }));
}

/** Loads the staff parts (once, after the page has started) and starts those of the session open by then. */
export function loadStaffPanels() {
  if (!loading) {
    loading = started.then(loadParts).catch((err) => {
      // A failed load (e.g. a chunk missing after a botched update) is tried
      // again at the next login instead of leaving staff without panels.
      loading = null;
      console.error('No se pudieron cargar los paneles del personal:', err);
      throw err;
    });
  }
  return loading;
}

// A login, a restored one too, loads the staff parts.
on(SESSION_CHANGED, () => {
  if (getCurrentUser() !== null) loadStaffPanels().catch(() => {});
});

/**
 * Starts the features: draws the tabs, hears the public server events, runs
 * every `ready` in registration order, then the start-up sequence. `hooks`
 * replaces the sequence's steps (a test page's).
 */
export function startFeatures(hooks = {}) {
  plan = registry.plan();
  setupTabs(plan.tabs);
  for (const feature of plan.features) {
    if (feature.tab) setTabLoader(feature.tab.id, () => sessions.tabLoader(feature)());
  }
  for (const { key, events } of plan.events) listen(key, events);
  for (const { key, run } of plan.readyHooks) {
    try {
      run();
    } catch (err) {
      console.error(`Error al preparar ${key}:`, err);
    }
  }
  // After the set-up's own listeners, as when the staff parts hear session
  // changes only once loaded: the user mode is applied before they start.
  sessions = createStaffSessions({ features: plan.staff, panelOf: (f) => byId(f.tab.panel), listen });
  pageStarted();
  return init({ feedLoader: plan.feedLoader, loginRestorer: plan.loginRestorer, ...hooks });
}
