// The feed when the server is away or refuses, in Chromium against the real
// orbia-server: the stored copy of the last good answer, its use at start,
// the schedule still followed offline, and refusals that change nothing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../lib/browser.mjs';
import { promotions } from './feed/api.mjs';
import { gt, historyIds, openFeed, passCount, passSplash, waitForPass } from './feed/page.mjs';

const REFRESH_MS = 600000;
const START = gt('2026-11-04', '09:00');

let srv;
let api;
let site;
let browser;
let page;
let ids;

before(async () => {
  srv = await startServer();
  api = promotions(srv);
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase }));
  browser = await launchBrowser();
  const uno = await api.create({ titulo: 'Uno', intervalo: '4', fecha_fin: '2026-11-04 23:59:59' });
  const dos = await api.create({ titulo: 'Dos', intervalo: '6' });
  ids = [String(uno.id), String(dos.id)];
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

// Same port, so the page's built-in address still reaches it.
async function restartServer(env = {}) {
  srv.options.env = { ORBIA_PORT: String(srv.port), ...env };
  await srv.restart();
}

const storedCopy = (p) => p.evaluate(() => localStorage.getItem('orbia_promos_cache'));
const toastCount = (p) => p.evaluate(() => document.querySelectorAll('#toast-container > *').length);

test('a successful answer is stored whole', async () => {
  page = await openFeed(browser, site.url(), { at: START });
  assert.deepEqual(await historyIds(page), [ids[0]]);
  const served = (await srv.call('promociones.php', { query: { _t: 1 } })).body;
  assert.deepEqual(JSON.parse(await storedCopy(page)), served);
  assert.equal(served.success, true);
});

test('a refusal changes nothing: not the feed, not the rotation, not the stored copy', async () => {
  const before = await storedCopy(page);
  // The same server, now answering every promotions request with success false.
  await restartServer({ ORBIA_SITE_ROOT: '/otra' });
  const refused = await fetch(`${srv.apiBase.replace('/otra/', '/orbia/')}/promociones.php`);
  assert.equal((await refused.json()).success, false);

  await page.clock.runFor(REFRESH_MS); // 10 rounds of 4 + 6 s: Dos then Uno again at 600 s
  assert.deepEqual(await waitForPass(page, 2), { source: 'server', changed: false });
  const shown = await historyIds(page);
  assert.equal(shown.length, 30);
  assert.equal(shown.at(-1), ids[0]);
  await page.clock.runFor(4000);
  assert.equal((await historyIds(page)).at(-1), ids[1], 'the rotation goes on');
  assert.equal(await storedCopy(page), before);
});

test('with the server gone the stored copy stands in, also at the next start', async () => {
  await srv.kill();
  const shown = await historyIds(page);
  await page.clock.runFor(REFRESH_MS - 4000);
  assert.deepEqual(await waitForPass(page, 3), { source: 'stored', changed: false });
  assert.equal((await historyIds(page)).length, shown.length);
  assert.equal(await toastCount(page), 0, 'no notice for a missing server');

  // A new start in the same profile, the next day: "Uno" has ended by its schedule.
  const again = await openFeed(browser, site.url(), { at: gt('2026-11-05', '08:00'), page: await page.context().newPage() });
  assert.deepEqual(await waitForPass(again, 1), { source: 'stored', changed: true });
  assert.deepEqual(await historyIds(again), [ids[1]]);
  await again.clock.runFor(6000);
  assert.deepEqual(await historyIds(again), [ids[1], ids[1]]);
  await again.close();
});

test('a stored copy holding a record the schedule cannot read is not used at all', async () => {
  const broken = {
    success: true,
    promociones: [
      { id: 1, titulo: 'Buena' },
      { id: 2, titulo: 'Rota', fecha_inicio: 20261104 },
    ],
  };
  const p = await openFeed(browser, site.url(), {
    at: START,
    init: (text) => localStorage.setItem('orbia_promos_cache', text),
    initArg: JSON.stringify(broken),
  });
  assert.deepEqual(await waitForPass(p, 1), { source: 'stored', changed: false });
  await passSplash(p);
  assert.deepEqual(await historyIds(p), []);
  assert.equal(await p.isVisible('#splash-screen'), false);
  await p.context().close();
});

test('offline at the first start, with nothing stored: the notice, retries that back off, the list once the server is back', async () => {
  const fresh = await openFeed(browser, site.url(), { at: START });
  assert.deepEqual(await waitForPass(fresh, 1), { source: 'none', changed: false });
  await passSplash(fresh);
  assert.deepEqual(await historyIds(fresh), []);
  assert.equal(await storedCopy(fresh), null);
  assert.equal(await toastCount(fresh), 0);
  assert.equal(await fresh.isVisible('#splash-screen'), false);
  assert.equal(await fresh.isVisible('#feed-offline-notice'), true);
  assert.equal(await fresh.textContent('#feed-offline-text'), 'Sin conexión con el servidor — reintentando');
  assert.equal(await fresh.isVisible('#feed-offline-copy'), false, 'no stored copy to speak of');

  // Asked again 5 s after the first try, then after twice as long each time.
  await fresh.clock.runFor(2999);
  assert.equal(await passCount(fresh), 1);
  await fresh.clock.runFor(1);
  assert.deepEqual(await waitForPass(fresh, 2), { source: 'none', changed: false });
  await fresh.clock.runFor(9999);
  assert.equal(await passCount(fresh), 2);
  await fresh.clock.runFor(1);
  assert.deepEqual(await waitForPass(fresh, 3), { source: 'none', changed: false });

  // Back online: the next try brings the list, long before the 10-minute refresh.
  await restartServer();
  await fresh.clock.runFor(20000);
  assert.deepEqual(await waitForPass(fresh, 4), { source: 'server', changed: true });
  assert.deepEqual(await historyIds(fresh), [ids[0]]);
  assert.notEqual(await storedCopy(fresh), null);
  assert.equal(await fresh.isVisible('#feed-offline-notice'), false);
  await fresh.clock.runFor(REFRESH_MS - 35000 - 1);
  assert.equal(await passCount(fresh), 4, 'no more tries once answered');
  await fresh.context().close();
});
