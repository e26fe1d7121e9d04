// The feed's rotation in Chromium against the real orbia-server: order and
// each promotion's own interval, refreshes that bring the same list, a
// changed list, an empty one, and the cap on the history. The page clock is
// paused, so every timer fires exactly when the test moves time on.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { buildPage, launchBrowser, serveStatic } from '../lib/browser.mjs';
import { png, promotions } from './feed/api.mjs';
import { gt, history, historyIds, openFeed, waitForPass } from './feed/page.mjs';

const REFRESH_MS = 600000;
const HISTORY_LIMIT = 30;
const START = gt('2026-11-04', '09:00'); // a Wednesday in November

let srv;
let api;
let site;
let browser;
let page;
let A;
let B;
let C;
const requests = [];

before(async () => {
  // Without a relay: the page's jumps in time would drop a realtime
  // connection on its ping timeout, and every reconnection fetches the list.
  srv = await startServer();
  api = promotions(srv);
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: 'http://127.0.0.1:9' }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

// Which promotions a rotation has shown up to `until` ms after it started
// with the first one at 0; `intervals` in ms, in list order.
function shownUntil(ids, intervals, until) {
  const out = [];
  for (let t = 0, i = 0; t <= until; t += intervals[i], i = (i + 1) % ids.length) out.push(ids[i]);
  return out;
}

test('promotions arrive in the server order, each staying for its own interval', async () => {
  A = await api.create({ titulo: 'Alfa', intervalo: '2' }, png('#10b981'));
  B = await api.create({ titulo: 'Beta', intervalo: '3.5', url_externa: 'https://www.canva.com/design/DAGbeta/x/edit' });
  C = await api.create({ titulo: 'Gamma', mensaje: 'solo texto', intervalo: '1.25' });
  page = await browser.newPage();
  page.on('request', (r) => {
    if (r.url().includes('/promociones.php')) requests.push(r.url());
  });
  page = await openFeed(browser, site.url(), { at: START, page });

  // No cache breaker: the address stays the same, so the browser keeps the
  // list and revalidates it.
  assert.equal(new URL(requests[0]).searchParams.has('_t'), false, 'the list request carries no _t');

  const ids = [A.id, B.id, C.id].map(String);
  // [advance by ms, history afterwards]
  const steps = [
    [0, [ids[0]]],
    [1999, [ids[0]]],
    [1, ids.slice(0, 2)],
    [3499, ids.slice(0, 2)],
    [1, ids],
    [1249, ids],
    [1, [...ids, ids[0]]],
  ];
  for (const [ms, want] of steps) {
    if (ms) await page.clock.runFor(ms);
    assert.deepEqual(await historyIds(page), want, `after ${ms} ms more`);
  }
  const shown = await history(page);
  assert.deepEqual(
    shown.map((m) => m.title),
    ['Alfa', 'Beta', 'Gamma', 'Alfa']
  );
});

test('a refresh with the same answer keeps the history and the position; the history keeps the newest 30', async () => {
  const ids = [A.id, B.id, C.id].map(String);
  const intervals = [2000, 3500, 1250];
  // Up to the first 10-minute refresh (t = 6750 so far).
  await page.clock.runFor(REFRESH_MS - 6750);
  const pass = await waitForPass(page, 2);
  assert.deepEqual(pass, { source: 'server', changed: false });
  assert.equal(requests.length, 2);

  const expected = shownUntil(ids, intervals, REFRESH_MS);
  assert.ok(expected.length > HISTORY_LIMIT * 5, 'the rotation went round many times');
  assert.deepEqual(await historyIds(page), expected.slice(-HISTORY_LIMIT));
  // Removed messages took their embedded pages with them.
  const frames = await page.evaluate(() => document.querySelectorAll('iframe').length);
  assert.equal(frames, expected.slice(-HISTORY_LIMIT).filter((id) => id === ids[1]).length);

  // The rotation goes on where it was: the next promotion arrives when due.
  const next = shownUntil(ids, intervals, REFRESH_MS + 3500);
  const due = 88 * 6750 + 6750 - REFRESH_MS; // Alfa again at 600,750
  await page.clock.runFor(due - 1);
  assert.deepEqual(await historyIds(page), expected.slice(-HISTORY_LIMIT));
  await page.clock.runFor(1);
  assert.deepEqual(await historyIds(page), next.slice(0, expected.length + 1).slice(-HISTORY_LIMIT));
});

test('a changed title empties the history and restarts from the first promotion', async () => {
  await api.edit(B, { titulo: 'Beta <i>nueva</i>' });
  const now = await page.evaluate(() => Date.now());
  await page.clock.runFor(START.getTime() + 2 * REFRESH_MS - now);
  assert.deepEqual(await waitForPass(page, 3), { source: 'server', changed: true });
  assert.deepEqual(await historyIds(page), [String(A.id)]);
  await page.clock.runFor(2000);
  const shown = await history(page);
  assert.deepEqual(
    shown.map((m) => m.title),
    ['Alfa', 'Beta nueva']
  );
  assert.match(shown[1].html, /<i>nueva<\/i>/);
});

test('an empty visible list empties the feed; a list of one repeats its promotion', async () => {
  // Hidden on Wednesday 4 November 2026 in three different ways.
  await api.edit(A, { fecha_fin: '2026-11-03' });
  await api.edit(B, { titulo: 'Beta <i>nueva</i>', dias_semana: '1,2' });
  await api.edit(C, { modo_programacion: 'trimestre', meses: 'Q1', multiples_fechas: '' });
  let now = await page.evaluate(() => Date.now());
  await page.clock.runFor(START.getTime() + 3 * REFRESH_MS - now);
  assert.deepEqual(await waitForPass(page, 4), { source: 'server', changed: true });
  assert.deepEqual(await historyIds(page), []);
  await page.clock.runFor(60000);
  assert.deepEqual(await historyIds(page), []);

  await api.edit(C, { modo_programacion: 'trimestre', meses: 'q4, Q1', multiples_fechas: '' });
  now = await page.evaluate(() => Date.now());
  await page.clock.runFor(START.getTime() + 4 * REFRESH_MS - now);
  assert.deepEqual(await waitForPass(page, 5), { source: 'server', changed: true });
  const c = String(C.id);
  assert.deepEqual(await historyIds(page), [c]);
  await page.clock.runFor(1250);
  await page.clock.runFor(1250);
  assert.deepEqual(await historyIds(page), [c, c, c]);
  assert.deepEqual(
    page.consoleErrors.filter((e) => !/Failed to load resource|^WebSocket connection to 'ws:\/\/127\.0\.0\.1:9\//.test(e)),
    []
  );
});

test('the 10-minute refresh of an unchanged list is answered 304, without a body', async () => {
  // A page whose requests are routed has no HTTP cache, so this one is not.
  const own = await browser.newPage();
  try {
    await openFeed(browser, site.url(), { page: own, cutOff: false });
    const logged = srv.logs.length;
    await own.clock.runFor(REFRESH_MS);
    assert.deepEqual(await waitForPass(own, 2), { source: 'server', changed: false });
    // The browser asked again with the entity tag it kept.
    const listPath = `${new URL(srv.apiBase).pathname}/promociones.php`;
    const answered = () =>
      srv.logs
        .slice(logged)
        .filter((l) => l && l.path === listPath)
        .map((l) => l.status);
    await waitUntil(() => answered().length > 0, { timeoutMs: 60000, what: 'the refresh in the server log' });
    assert.deepEqual(answered(), [304]);
  } finally {
    await own.context().close();
  }
});
