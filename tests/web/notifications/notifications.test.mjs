// Notifications in Chromium against the real orbia-server: the bell's count,
// the panel, reading a notice (acknowledged before "Promos" opens, read on
// the server), opening its promotion in the editor, a failed acknowledgement,
// a failed poll, and an answer that arrives after logout.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { logout, openPage, waitForToast } from '../session/page.mjs';
import { ENTRY, loginAs, createPromotion, fileReport, reportAction, screenshot } from '../admin/panels.mjs';
import { ENGLISH_BROWSER, ENGLISH_DEFAULTS, guatemalaText, viewDefaults } from '../../lib/dates.mjs';
import { waitUntil } from '../../lib/wait.mjs';

let srv;
let site;
let browser;
let author; // the moderator whose promotions are rejected
const promos = [];

// Rejects a report of `promo`: the server sends its author a notice.
async function reject(promo, motivo) {
  const id = await fileReport(srv, promo.id);
  await reportAction(srv, 'proceder_reporte.php', id);
  await reportAction(srv, 'rechazar_reporte.php', id, { motivo });
}

const notices = async () => (await srv.call('get_notificaciones.php', { token: author.token })).body.notificaciones;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: ENTRY }));
  browser = await launchBrowser();
  author = await srv.createUser('autora', 'moderador');
  promos.push(await createPromotion(srv, author, 'Tom & "Jerry" <b>2x1</b>'));
  promos.push(await createPromotion(srv, author, 'Segunda'));
  promos.push(await createPromotion(srv, author, 'Tercera'));
  for (const [i, p] of promos.entries()) await reject(p, i === 0 ? '<img src=x onerror="window.__pwned=1">' : `Motivo ${i}`);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

async function authorPage() {
  const page = await openPage(browser, site.url());
  await loginAs(page, author);
  return page;
}

const bell = (page) => page.$eval('#notif-badge', (b) => (b.classList.contains('hidden') ? null : b.textContent));
const cards = (page) =>
  page.$$eval('#notif-list .notif-card', (cs) =>
    cs.map((c) => ({
      id: Number(c.dataset.id),
      unread: c.dataset.unread === '1',
      text: c.querySelector('.notif-text').textContent,
    }))
  );
const panelOpen = (page) => page.$eval('#notif-panel', (p) => !p.classList.contains('translate-x-full'));
const cardOf = (id) => `#notif-list .notif-card[data-id="${id}"]`;

describe('bell and panel', () => {
  it('counts unread notices, shows each notice as text, and opens and closes', async () => {
    const list = await notices();
    const read = list.find((n) => n.mensaje.includes('Motivo 2'));
    await srv.call('leer_notificacion.php', { token: author.token, text: JSON.stringify({ id: read.id }) });
    const page = await authorPage();
    await waitUntil(async () => (await bell(page)) === '2', { what: 'badge 2' });
    assert.equal(await panelOpen(page), false);
    await page.click('#btn-show-notificaciones');
    await waitUntil(() => panelOpen(page), { what: 'panel in' });
    const shown = await cards(page);
    assert.equal(shown.length, 3);
    assert.deepEqual(
      shown.map((c) => c.id),
      list.map((n) => n.id),
      "the server's order"
    );
    assert.equal(shown.find((c) => c.id === read.id).unread, false);
    const first = shown.find((c) => c.text.includes('Tom'));
    assert.equal(first.text, 'Tu promoción "Tom & "Jerry" <b>2x1</b>" fue rechazada. Motivo: <img src=x onerror="window.__pwned=1">');
    assert.equal(await page.$$eval('#notif-list .notif-text *', (els) => els.length), 0, 'no element made from a notice');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.waitForTimeout(350);
    await screenshot(page, 'notifications-panel');
    await page.click('#close-notif-btn');
    await waitUntil(async () => !(await panelOpen(page)), { what: 'panel out' });
    await page.click('#btn-show-notificaciones');
    await waitUntil(() => panelOpen(page), { what: 'panel in again' });
    await logout(page);
    await waitUntil(async () => !(await panelOpen(page)), { what: 'logout slides it out' });
    await page.context().close();
  });
});

describe('dates', () => {
  it('an English web view in another zone shows the time of each notice in Spanish, in Guatemala time', async (t) => {
    const english = await launchBrowser(ENGLISH_BROWSER);
    t.after(() => english.close());
    const page = await openPage(english, site.url());
    assert.deepEqual(await viewDefaults(page), ENGLISH_DEFAULTS);
    await loginAs(page, author);
    await page.click('#btn-show-notificaciones');
    await waitUntil(() => panelOpen(page), { what: 'panel in' });
    const times = await page.$$eval('#notif-list .notif-card', (cs) =>
      cs.map((c) => [Number(c.dataset.id), c.lastElementChild.textContent])
    );
    const list = await notices();
    assert.equal(times.length, list.length);
    assert.deepEqual(
      times,
      list.map((n) => [n.id, guatemalaText(n.created_at)])
    );
  });
});

describe('reading a notice', () => {
  it('an unread notice about a promotion: acknowledged first, then "Promos" and the editor on it', async () => {
    const target = (await notices()).find((n) => n.leida === 0 && n.mensaje.includes('Motivo 1'));
    assert.ok(target, 'an unread notice');
    const page = await authorPage();
    await waitUntil(async () => (await cards(page)).length === 3, { what: 'the list' });
    const before = Number(await bell(page));
    await page.click('#btn-show-notificaciones');
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const posts = [];
    await page.route('**/leer_notificacion.php', async (route) => {
      posts.push(route.request().postData());
      await held;
      await route.continue();
    });
    await page.click(cardOf(target.id));
    await waitUntil(() => posts.length === 1, { what: 'the acknowledgement sent' });
    assert.deepEqual(JSON.parse(posts[0]), { id: target.id });
    await page.waitForTimeout(300);
    assert.ok(await page.isHidden('#panel-management'), 'no tab switch before the answer');
    assert.deepEqual(await page.evaluate(() => window.editRequests), []);
    release();
    await waitUntil(() => page.evaluate(() => window.editRequests.length === 1), { what: 'the editor asked for' });
    assert.deepEqual(await page.evaluate(() => window.editRequests), [{ id: target.promocion_id, promosShown: true }]);
    assert.equal(await panelOpen(page), false, 'the panel slides out');
    assert.equal((await notices()).find((n) => n.id === target.id).leida, 1, 'read on the server');
    await waitUntil(async () => Number(await bell(page)) === before - 1, { what: 'badge one less' });
    await page.context().close();
  });

  it('a read notice about a promotion opens the editor without any post', async () => {
    const target = (await notices()).find((n) => n.leida === 1);
    const page = await authorPage();
    await waitUntil(async () => (await cards(page)).length === 3, { what: 'the list' });
    await page.click('#btn-show-notificaciones');
    await page.click(cardOf(target.id));
    await waitUntil(() => page.evaluate(() => window.editRequests.length === 1), { what: 'the editor asked for' });
    assert.deepEqual(
      page.apiRequests.filter((r) => r.url().includes('leer_notificacion.php')),
      []
    );
    await page.context().close();
  });

  it('a failed acknowledgement goes no further and the notice stays unread', async () => {
    const target = (await notices()).find((n) => n.leida === 0);
    const page = await authorPage();
    await waitUntil(async () => (await cards(page)).length === 3, { what: 'the list' });
    await page.click('#btn-show-notificaciones');
    await page.route('**/leer_notificacion.php', (route) => route.abort());
    await page.click(cardOf(target.id));
    await page.waitForTimeout(500);
    assert.ok(await page.isHidden('#panel-management'));
    assert.deepEqual(await page.evaluate(() => window.editRequests), []);
    assert.equal(await panelOpen(page), true);
    assert.equal((await notices()).find((n) => n.id === target.id).leida, 0);
    await page.context().close();
  });
});

describe('polls', () => {
  it('a failed poll changes nothing', async () => {
    const page = await authorPage();
    await waitUntil(async () => (await cards(page)).length === 3, { what: 'the list' });
    await page.click('#btn-show-notificaciones');
    const before = { bell: await bell(page), cards: await cards(page) };
    let failed = 0;
    await page.route('**/get_notificaciones.php*', (route) => {
      failed += 1;
      return failed % 2 ? route.abort() : route.fulfill({ status: 500, contentType: 'text/html', body: '<h1>Error</h1>' });
    });
    await waitUntil(() => failed >= 2, { timeoutMs: 15000, what: 'two failed rounds' });
    await page.waitForTimeout(200);
    assert.deepEqual({ bell: await bell(page), cards: await cards(page) }, before);
    await page.context().close();
  });

  it('an answer that arrives after logout is dropped', async () => {
    const page = await authorPage();
    await waitUntil(async () => (await cards(page)).length === 3, { what: 'the list' });
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    let caught = 0;
    await page.route('**/get_notificaciones.php*', async (route) => {
      caught += 1;
      // The server's real answer, held until the user has logged out.
      const response = await route.fetch();
      await held;
      await route.fulfill({ response }).catch(() => {});
    });
    await waitUntil(() => caught >= 1, { timeoutMs: 10000, what: 'a poll in flight' });
    await logout(page);
    await waitForToast(page, 'Sesión cerrada');
    release();
    await page.waitForTimeout(500);
    assert.equal(await bell(page), null);
    assert.deepEqual(await cards(page), []);
    await page.context().close();
  });
});
