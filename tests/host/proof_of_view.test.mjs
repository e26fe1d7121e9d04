// Proof of view inside the real program (WebKitGTK on Xvfb + openbox, the
// real orbia-server on the built-in loopback addresses): cards count while
// the window is on screen, and stop counting while the session is locked
// (the freedesktop ScreenSaver's ActiveChanged on the session bus) or the
// window is minimised.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost, startBuiltInServer } from '../lib/host.mjs';
import { png, promotions } from '../web/feed/api.mjs';

let desktop;
let srv;

before(async () => {
  desktop = await startDesktop();
  srv = await startBuiltInServer();
  const feed = promotions(srv);
  await feed.create({ titulo: 'Visible', intervalo: '2' }, png('#ef4444', '600x400'));
});

after(async () => {
  await srv?.close();
  await desktop?.stop();
});

/** Impressions counted by the page and not yet acknowledged by the server, and cards shown so far. */
const state = (host) =>
  host.evaluate(() => {
    const s = JSON.parse(localStorage.getItem('orbia_impresiones') || '{"open":{},"batches":[]}');
    const counted = [...Object.values(s.open), ...s.batches.flatMap((b) => b.impresiones)].reduce((n, e) => n + e.impresiones, 0);
    window.__cards = window.__cards ?? 0;
    if (!window.__cardWatch) {
      window.__cardWatch = new MutationObserver((records) => {
        window.__cards += records.reduce((n, r) => n + r.addedNodes.length, 0);
      });
      window.__cardWatch.observe(document.getElementById('chat-history'), { childList: true });
    }
    return { counted, cards: window.__cards };
  });

const screensaver = (active) =>
  promisify(execFile)(
    'dbus-send',
    ['--session', '--type=signal', '/org/freedesktop/ScreenSaver', 'org.freedesktop.ScreenSaver.ActiveChanged', `boolean:${active}`],
    { env: { ...process.env, ...desktop.env } }
  );

/** Waits until `cards` more cards have come and answers the state then. */
async function afterCards(host, cards) {
  const start = (await state(host)).cards;
  let now;
  await waitUntil(
    async () => {
      now = await state(host);
      return now.cards >= start + cards;
    },
    { timeoutMs: 40000, what: `${cards} more cards` }
  );
  return now;
}

test('counts while seen, not while the session is locked or the window minimised', async () => {
  const host = await launchHost(desktop);
  try {
    await waitUntil(async () => (await state(host)).counted >= 2, { timeoutMs: 40000, what: 'impressions counted' });
    assert.equal(await host.evaluate(() => window.orbiaHost.session.isLocked()), false);

    await screensaver(true);
    await waitUntil(() => host.evaluate(() => window.orbiaHost.session.isLocked()), { what: 'the lock to be seen' });
    const locked = (await state(host)).counted;
    // A card placed just before the lock may still finish its second; after
    // three more cards nothing more has counted.
    const later = await afterCards(host, 3);
    assert.ok(later.counted <= locked + 1, `counted ${later.counted - locked} while locked`);
    const settled = later.counted;
    assert.equal((await afterCards(host, 2)).counted, settled);

    await screensaver(false);
    await waitUntil(async () => (await state(host)).counted > settled, { timeoutMs: 40000, what: 'counting again' });

    // Minimised: the document is hidden until the watchdog brings the window
    // back; what was counted when it was hidden is what is counted when it
    // is shown again (or now, if it is still hidden after a few cards).
    await host.evaluate(() => {
      const counted = () => {
        const s = JSON.parse(localStorage.getItem('orbia_impresiones'));
        return [...Object.values(s.open), ...s.batches.flatMap((b) => b.impresiones)].reduce((n, e) => n + e.impresiones, 0);
      };
      window.__counted = counted;
      window.__hidden = null;
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'hidden') window.__hidden = { at: counted(), shownAt: null };
        else if (window.__hidden && window.__hidden.shownAt === null) window.__hidden.shownAt = counted();
      });
    });
    await x11(desktop, 'xdotool', ['windowminimize', '--sync', String(host.windowId)]);
    await waitUntil(() => host.evaluate(() => window.__hidden !== null), { timeoutMs: 20000, what: 'the document hidden once minimised' });
    const start = (await state(host)).cards;
    let hidden;
    await waitUntil(
      async () => {
        hidden = await host.evaluate(() => window.__hidden);
        return hidden.shownAt !== null || (await state(host)).cards >= start + 3;
      },
      { timeoutMs: 40000, what: 'the window back or three cards while hidden' }
    );
    const end = hidden.shownAt ?? (await host.evaluate(() => window.__counted()));
    assert.equal(end, hidden.at, 'counted while minimised');
  } finally {
    await host.stop();
  }
});
