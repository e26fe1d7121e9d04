// What a page feature is, checked in one place. Every feature of the page is
// one descriptor, registered by the feature.js of its folder (which
// src/features.js imports, one line per feature):
//
//   registerFeature({
//     key: 'reports',                         // unique name
//     tab: {                                  // its tab in the strip, in registration order
//       id: 'tab-reportes', panel: 'panel-reportes', label: 'Reportes',
//       badge: { id: 'reportes-badge', tone: 'alert' },  // optional: 'alert' (red) or 'notice' (amber)
//       administrators: true,                 // shown to administrators only (else to all staff)
//     },
//     ready() {},                             // once the page is set up, for everyone
//     events: { [EVENTS.X]: ({ payload, ack }) => {} },  // server events, from page ready on
//     feedLoader, loginRestorer,              // the start-up sequence's two steps (one feature each)
//     roles: ['administrador'],               // who gets the staff part (absent: anyone logged in)
//     staff: true,                            // it has one: the staff.js of its folder
//   });
//
// A staff part is the default export of a staff.js (the build gathers them
// all into the one chunk loaded at the first login), one of:
//
//   { feature: 'reports', start(session) { ...; return stop; }, load() {}, events: {...} }
//   { feature: 'users', panel(panelElement, session) { ...; return { load, stop }; }, events: {...} }
//
// `start` (or `panel`) runs at every login of a role the feature serves and
// its stop at logout and every change of user; `load` runs each time the
// feature's tab is chosen; `events` are heard while the part runs. Nothing
// here touches the document, so the rules are tested under Node.

const FEATURE_KEYS = ['key', 'tab', 'ready', 'events', 'feedLoader', 'loginRestorer', 'roles', 'staff'];
const TAB_KEYS = ['id', 'panel', 'label', 'badge', 'administrators'];
const BADGE_KEYS = ['id', 'tone'];
const BADGE_TONES = Object.freeze(['alert', 'notice']);
const STAFF_KEYS = ['feature', 'start', 'load', 'panel', 'events'];
// The two steps of the start-up sequence: at most one feature gives each.
const SINGLE_HOOKS = ['feedLoader', 'loginRestorer'];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isName = (v) => typeof v === 'string' && /^[a-z][a-z0-9-]*$/.test(v);
const isText = (v) => typeof v === 'string' && v.trim() !== '';
const isFunction = (v) => typeof v === 'function';

function fail(key, what) {
  throw new TypeError(`Funcionalidad «${key}»: ${what}`);
}

function onlyKnown(key, where, value, known) {
  for (const k of Object.keys(value)) {
    if (!known.includes(k)) fail(key, `clave desconocida «${k}» en ${where} (se admiten: ${known.join(', ')})`);
  }
}

function checkEvents(key, events, serverEvents) {
  if (events === undefined) return undefined;
  if (!isObject(events)) fail(key, 'events debe ser un objeto { evento: función }');
  for (const [name, fn] of Object.entries(events)) {
    if (serverEvents && !serverEvents.includes(name)) fail(key, `evento del servidor desconocido «${name}»`);
    if (!isFunction(fn)) fail(key, `el evento «${name}» necesita una función`);
  }
  return Object.freeze({ ...events });
}

function checkTab(key, tab) {
  if (!isObject(tab)) fail(key, 'tab debe ser un objeto');
  onlyKnown(key, 'tab', tab, TAB_KEYS);
  if (!isText(tab.id) || !isText(tab.panel)) fail(key, 'tab necesita id y panel');
  if (!isText(tab.label)) fail(key, 'tab necesita un label');
  let badge;
  if (tab.badge !== undefined) {
    if (!isObject(tab.badge)) fail(key, 'tab.badge debe ser { id, tone }');
    onlyKnown(key, 'tab.badge', tab.badge, BADGE_KEYS);
    if (!isText(tab.badge.id) || !BADGE_TONES.includes(tab.badge.tone)) {
      fail(key, `tab.badge necesita id y tone (${BADGE_TONES.join(' o ')})`);
    }
    badge = Object.freeze({ ...tab.badge });
  }
  return Object.freeze({ id: tab.id, panel: tab.panel, label: tab.label, badge, administrators: tab.administrators === true });
}

/**
 * Checks one descriptor and answers it frozen, or throws a TypeError that
 * names the feature and what is wrong. `serverEvents`, when given, lists the
 * server events a feature may listen to.
 */
function checkFeature(descriptor, { serverEvents } = {}) {
  if (!isObject(descriptor)) throw new TypeError('Funcionalidad: el descriptor debe ser un objeto');
  const { key } = descriptor;
  if (!isName(key)) throw new TypeError(`Funcionalidad: key debe ser un nombre en minúsculas (se recibió ${JSON.stringify(key)})`);
  onlyKnown(key, 'el descriptor', descriptor, FEATURE_KEYS);
  if (descriptor.staff !== undefined && descriptor.staff !== true)
    fail(key, 'staff es true (su parte es el staff.js de su carpeta) o se omite');
  for (const hook of ['ready', ...SINGLE_HOOKS]) {
    if (descriptor[hook] !== undefined && !isFunction(descriptor[hook])) fail(key, `${hook} debe ser una función`);
  }
  const { roles } = descriptor;
  if (roles !== undefined && (!Array.isArray(roles) || roles.length === 0 || !roles.every(isText))) {
    fail(key, 'roles debe ser una lista de roles');
  }
  if (roles !== undefined && !descriptor.staff) fail(key, 'roles solo tiene sentido con una parte staff');
  const feature = {
    key,
    tab: descriptor.tab === undefined ? undefined : checkTab(key, descriptor.tab),
    ready: descriptor.ready,
    events: checkEvents(key, descriptor.events, serverEvents),
    feedLoader: descriptor.feedLoader,
    loginRestorer: descriptor.loginRestorer,
    roles: roles === undefined ? undefined : Object.freeze([...roles]),
    staff: descriptor.staff === true,
  };
  if (!feature.tab && !feature.ready && !feature.events && !feature.staff && !feature.feedLoader && !feature.loginRestorer) {
    fail(key, 'no aporta nada a la página (ni tab, ni ready, ni events, ni staff)');
  }
  return Object.freeze(feature);
}

/** Checks the default export of a feature's staff module; `tab` tells whether the feature has one. */
function checkStaffPart(key, part, { serverEvents, tab = false } = {}) {
  if (!isObject(part)) fail(key, 'la parte staff debe exportar por defecto un objeto');
  onlyKnown(key, 'la parte staff', part, STAFF_KEYS);
  for (const hook of ['start', 'load', 'panel']) {
    if (part[hook] !== undefined && !isFunction(part[hook])) fail(key, `${hook} de la parte staff debe ser una función`);
  }
  if (part.panel && (part.start || part.load)) fail(key, 'la parte staff usa panel o start/load, no ambos');
  if ((part.panel || part.load) && !tab) fail(key, 'panel y load son de una pestaña, y la funcionalidad no tiene tab');
  const events = checkEvents(key, part.events, serverEvents);
  if (!part.panel && !part.start && !part.load && !events) fail(key, 'la parte staff no aporta nada');
  return Object.freeze({ start: part.start, load: part.load, panel: part.panel, events });
}

/**
 * Pairs the staff parts (the default exports of every staff.js) with the
 * features that have one: answers Map(key -> checked part), or throws for a
 * part of no such feature, two parts of one, or a feature left without one.
 */
export function matchStaffParts(features, parts, { serverEvents } = {}) {
  const byKey = new Map(features.filter((f) => f.staff).map((f) => [f.key, f]));
  const matched = new Map();
  for (const part of parts) {
    const key = isObject(part) ? part.feature : undefined;
    if (!byKey.has(key)) {
      throw new TypeError(`Parte staff de «${key}»: no hay funcionalidad registrada con staff: true con esa key`);
    }
    if (matched.has(key)) fail(key, 'tiene dos partes staff');
    matched.set(key, checkStaffPart(key, part, { serverEvents, tab: !!byKey.get(key).tab }));
  }
  for (const key of byKey.keys()) {
    if (!matched.has(key)) fail(key, 'declara staff: true pero no tiene staff.js');
  }
  return matched;
}

/** Whether the staff part of `feature` is for `user` (null: nobody logged in). */
export function serves(feature, user) {
  return feature.staff && user !== null && user !== undefined && (!feature.roles || feature.roles.includes(user.role));
}

/**
 * A set of features, in registration order. `add` checks each descriptor and
 * refuses a second feature of the same key, tab or panel, and a second feed
 * loader or login restorer.
 */
export function createRegistry({ serverEvents } = {}) {
  const features = [];
  let sealed = false;

  function add(descriptor) {
    if (sealed) throw new Error(`Funcionalidad «${descriptor?.key}»: registrada después de arrancar la página`);
    const feature = checkFeature(descriptor, { serverEvents });
    for (const other of features) {
      if (other.key === feature.key) fail(feature.key, 'ya está registrada');
      if (feature.tab && other.tab) {
        for (const field of ['id', 'panel']) {
          if (feature.tab[field] === other.tab[field])
            fail(feature.key, `la pestaña ${field} «${feature.tab[field]}» ya es de «${other.key}»`);
        }
        if (feature.tab.badge && other.tab.badge && feature.tab.badge.id === other.tab.badge.id) {
          fail(feature.key, `el distintivo «${feature.tab.badge.id}» ya es de «${other.key}»`);
        }
      }
      for (const hook of SINGLE_HOOKS) {
        if (feature[hook] && other[hook]) fail(feature.key, `${hook} ya lo da «${other.key}»`);
      }
    }
    features.push(feature);
    return feature;
  }

  // What the page needs from the features, in registration order.
  function plan() {
    sealed = true;
    const single = (hook) => features.find((f) => f[hook])?.[hook] ?? null;
    return Object.freeze({
      features: Object.freeze([...features]),
      tabs: Object.freeze(features.filter((f) => f.tab).map((f) => f.tab)),
      tabOwners: new Map(features.filter((f) => f.tab).map((f) => [f.tab.id, f])),
      readyHooks: Object.freeze(features.filter((f) => f.ready).map((f) => ({ key: f.key, run: f.ready }))),
      events: Object.freeze(features.filter((f) => f.events).map((f) => ({ key: f.key, events: f.events }))),
      staff: Object.freeze(features.filter((f) => f.staff)),
      feedLoader: single('feedLoader'),
      loginRestorer: single('loginRestorer'),
    });
  }

  return { add, plan, features: () => [...features] };
}
