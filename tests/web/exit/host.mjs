// The recording host stand-in (window-standin.mjs) with what the staff
// features use on top of it: an updater, and, at each close of the window,
// whether the feed's caches were already gone.
import { hostStandIn } from '../window-standin.mjs';

export { hostCalls } from '../window-standin.mjs';

function extend({ updateAvailable, updateCheckMs }) {
  if (window.top !== window || !window.orbiaHost) return;
  const host = window.orbiaHost;
  const calls = window.hostCalls;
  const record = (name) => calls.push({ name, args: [], at: Date.now() });
  host.updater = {
    check: () => {
      record('updater.check');
      const answer = { available: updateAvailable, version: 'v9.9.9' };
      return new Promise((resolve) => {
        setTimeout(() => resolve(answer), updateCheckMs);
      });
    },
    install: () => {
      record('updater.install');
      return Promise.resolve(null);
    },
  };
  const close = host.window.close;
  host.window.close = async (...args) => {
    window.cachesAtClose = {
      promos: localStorage.getItem('orbia_promos_cache'),
      images: await caches.has('orbia-images'),
    };
    return close(...args);
  };
}

/** Init scripts for page.addInitScript: the stand-in, then the extension. */
export function hostScripts({ updateAvailable = false, updateCheckMs = 0, ...config } = {}) {
  return [hostStandIn(config), [extend, { updateAvailable, updateCheckMs }]];
}

/** Moves a page (opened with an installed clock) past the update check that
 *  runs 5 s after start, so later updater calls are the test's own. */
export async function pastStartupUpdateCheck(page) {
  await page.clock.runFor(5500);
  await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'updater.check'));
}
