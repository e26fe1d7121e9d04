// Proof of view in Chromium against the real orbia-server: only a card at
// least half in view for a second counts, never while the document is
// hidden; the counts wait in local storage and reach the server once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { buildPage, launchBrowser, REGISTERED_IDENTITY, runPastSplash, serveStatic } from '../lib/browser.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { png, promotions } from './feed/api.mjs';
import { openFeed } from './feed/page.mjs';

let srv;
let site;
let browser;
let ids;

before(async () => {
  srv = await startServer();
  const api = promotions(srv);
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase }));
  browser = await launchBrowser();
  // Tall pictures: one card fills most of the widget's height.
  const uno = await api.create({ titulo: 'Uno', intervalo: '4' }, png('#dc2626', '300x420'));
  const dos = await api.create({ titulo: 'Dos', intervalo: '4' }, png('#2563eb', '300x420'));
  ids = [String(uno.id), String(dos.id)];
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

/** Impressions per promotion id waiting in the page's buffer. */
const buffered = (page) =>
  page.evaluate(() => {
    const s = JSON.parse(localStorage.getItem('orbia_impresiones') || '{"open":{},"batches":[]}');
    const out = {};
    for (const e of [...Object.values(s.open), ...s.batches.flatMap((b) => b.impresiones)]) {
      out[e.promocion_id] = (out[e.promocion_id] || 0) + e.impresiones;
    }
    return out;
  });

const cards = (page) => page.evaluate(() => document.querySelectorAll('#chat-history .bot-message[data-promo-id]').length);

/** Scrolls the history and waits until the browser has rendered it: the first
 *  report of a new observer comes with the page's own observers' reports. */
const scrollHistory = (page, top) =>
  page.evaluate(
    (y) =>
      new Promise((resolve) => {
        const box = document.getElementById('chat-history');
        box.scrollTop = y;
        const io = new IntersectionObserver(() => {
          io.disconnect();
          resolve();
        });
        io.observe(box.lastElementChild);
      }),
    top
  );

/** Pretends the page was hidden (another window on top, minimised) or shown again. */
const setHidden = (page, hidden) =>
  page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

test('only cards seen for a second count, and they reach the server once', async () => {
  // A short window, so that one card fills it and the one before scrolls out.
  const page = await openFeed(browser, site.url(), {
    at: new Date(),
    page: await browser.newPage({ viewport: { width: 330, height: 400 } }),
  });
  await runPastSplash(page);
  await waitUntil(async () => (await cards(page)) >= 1, { what: 'the first card' });
  await page.clock.runFor(1500);
  assert.deepEqual(await buffered(page), { [ids[0]]: 1 });

  // The second card arrives and scrolls the first out of view; it is scrolled
  // away again before its second is up, so only the first counts (again).
  await waitUntil(
    async () => {
      if ((await cards(page)) >= 2) return true;
      await page.clock.runFor(250);
      return false;
    },
    { what: 'the second card' }
  );
  await scrollHistory(page, 0);
  await page.clock.runFor(1500);
  assert.deepEqual(await buffered(page), { [ids[0]]: 2 });

  // Hidden: cards come and go, nothing counts.
  await setHidden(page, true);
  await page.clock.runFor(9000);
  assert.ok((await cards(page)) >= 4);
  assert.deepEqual(await buffered(page), { [ids[0]]: 2 });
  // The observers catch up with the cards that came (no page time passes).
  await scrollHistory(page, 1e6);
  await setHidden(page, false);
  await page.clock.runFor(1500);
  const before = await buffered(page);
  assert.equal(before[ids[0]] + (before[ids[1]] ?? 0), 3, JSON.stringify(before));

  // The minute's send: the server has what the buffer had, the buffer empties.
  await page.route('**/registrar_impresiones.php', (route) => route.abort());
  await page.clock.runFor(60000);
  const kept = await buffered(page);
  assert.ok(kept[ids[0]] >= before[ids[0]], 'a failed send keeps the counts');
  await page.unroute('**/registrar_impresiones.php');
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await waitUntil(async () => Object.keys(await buffered(page)).length === 0, { timeoutMs: 30000, what: 'the buffer to empty' });
  const day = new Date(Date.now() - 6 * 3600e3).toISOString().slice(0, 10);
  const stats = await srv.call('get_estadisticas.php', { token: srv.admin.token, query: { desde: day, hasta: day, agrupar: 'promocion' } });
  const byId = Object.fromEntries(stats.body.grupos.map((g) => [g.clave, g.impresiones]));
  assert.deepEqual(byId, Object.fromEntries(Object.entries(kept).filter(([, n]) => n > 0)));
  const byDevice = await srv.call('get_estadisticas.php', { token: srv.admin.token, query: { desde: day, hasta: day, agrupar: 'equipo' } });
  assert.deepEqual(
    byDevice.body.grupos.map((g) => g.clave),
    [REGISTERED_IDENTITY.orbia_device_id]
  );
  await page.screenshot({ path: '/tmp/feed-views.png' });
});
