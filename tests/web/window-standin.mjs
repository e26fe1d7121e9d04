// A recording stand-in for the native host's `window.orbiaHost` (the shape
// the host injects), for page tests of the window behaviour. It stands in
// for the native program only; servers are never faked.
//
//   await page.addInitScript(...hostStandIn({ answers: { 'invoke:force_relaunch': 'reject' } }));
//
// Every call is recorded as { name, args, at } (at: the page's Date.now(),
// so a Playwright clock controls it) in window.hostCalls, and mirrored into
// session storage so that calls made just before a reload can still be read
// (hostCallsSinceOpen). Commands are recorded as "invoke:<command>".
// answers[name]: 'resolve' (default, null), 'reject', 'throw' (synchronous),
// 'pending' (never settles), a number (resolves after that many ms),
// 'held' (settles when the test calls window.releaseHostCall(name)).
// without: operations left out, e.g. ['process.relaunch', 'listen'].
// window.emitHostEvent(name) raises a host event as the host would.

function standIn(config) {
  if (window.top !== window) return;
  const answers = config.answers || {};
  const save = Storage.prototype.setItem.bind(window.sessionStorage);
  const load = Storage.prototype.getItem.bind(window.sessionStorage);
  const calls = [];
  window.hostCalls = calls;

  const record = (name, args) => {
    const entry = { name, args: JSON.parse(JSON.stringify(args)), at: Date.now() };
    calls.push(entry);
    const all = JSON.parse(load('hostCallLog') || '[]');
    all.push(entry);
    save('hostCallLog', JSON.stringify(all));
  };
  const held = new Map();
  window.releaseHostCall = (name) => {
    const waiting = held.get(name) || [];
    if (waiting.length === 0) return false;
    waiting.shift()(null);
    return true;
  };
  const answer = (name) => {
    const how = answers[name] ?? 'resolve';
    if (how === 'held') {
      return new Promise((resolve) => {
        if (!held.has(name)) held.set(name, []);
        held.get(name).push(resolve);
      });
    }
    if (how === 'throw') throw new Error(`${name} falló`);
    if (how === 'reject') return Promise.reject(new Error(`${name} falló`));
    if (how === 'pending') return new Promise(() => {});
    if (typeof how === 'number')
      return new Promise((r) => {
        setTimeout(() => r(null), how);
      });
    return Promise.resolve(null);
  };
  const op =
    (name) =>
    (...args) => {
      record(name, args);
      return answer(name);
    };

  const listeners = new Map();
  window.emitHostEvent = (event) => {
    for (const handler of listeners.get(event) || []) handler(null);
    return (listeners.get(event) || []).length;
  };

  const host = {
    invoke: (command, args = {}) => {
      record(`invoke:${command}`, [args]);
      return answer(`invoke:${command}`);
    },
    listen: (event, handler) => {
      record('listen', [event]);
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
    window: {
      startDragging: op('window.startDragging'),
      setAlwaysOnTop: op('window.setAlwaysOnTop'),
      setAboveFullscreen: op('window.setAboveFullscreen'),
      unminimize: op('window.unminimize'),
      show: op('window.show'),
      setFocus: op('window.setFocus'),
      close: op('window.close'),
    },
    process: { relaunch: op('process.relaunch'), exit: op('process.exit') },
    app: { getVersion: () => Promise.resolve('1.7.1') },
    shell: { open: op('shell.open') },
  };
  for (const path of config.without || []) {
    const [group, name] = path.split('.');
    if (name === undefined) delete host[group];
    else delete host[group][name];
  }
  window.orbiaHost = host;
}

export function hostStandIn(config = {}) {
  return [standIn, config];
}

// Calls recorded in this document, optionally only those named.
export function hostCalls(page, ...names) {
  return page.evaluate((only) => window.hostCalls.filter((c) => only.length === 0 || only.includes(c.name)), names);
}

// Calls recorded since the tab opened, across reloads.
export function hostCallsSinceOpen(page) {
  return page.evaluate(() => JSON.parse(sessionStorage.getItem('hostCallLog') || '[]'));
}

// Seeds local storage once per tab, before the page's scripts run.
export function seedStorage(items) {
  return [
    (seed) => {
      if (window.top === window && !sessionStorage.getItem('seeded')) {
        for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
        sessionStorage.setItem('seeded', '1');
      }
    },
    items,
  ];
}
