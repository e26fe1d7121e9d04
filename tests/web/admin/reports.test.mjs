// Report review in Chromium against the real orbia-server: the walk of one
// report through its states, the badge over mixed states, reasons shown as
// text, delete, buttons off while a request runs, and the poll that only
// administrators run.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { openPage, settleRequest, toastLog, waitForToast } from '../session/page.mjs';
import { ENTRY, loginAs, createPromotion, fileReport, promotionsOf, reportAction, screenshot } from './panels.mjs';
import { waitUntil } from '../../lib/wait.mjs';

let srv;
let site;
let browser;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: ENTRY }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

async function adminPage(options = {}) {
  const page = await openPage(browser, site.url(), options);
  await loginAs(page, srv.admin);
  return page;
}

async function openReports(page) {
  await page.click('#tab-reportes');
  await page.waitForSelector('#panel-reportes:not(.hidden) #reportes-list > *');
}

const card = (page, id) => `#reportes-list .report-card[data-id="${id}"]`;

const cardView = (page, id) =>
  page.$eval(card(page, id), (c) => ({
    title: c.querySelector('.report-title').textContent,
    state: c.querySelector('.report-state').textContent,
    reason: c.querySelector('.report-reason').textContent,
    promo: c.querySelector('.report-promo').textContent,
    author: c.querySelector('.report-author').textContent,
    thumb: !!c.querySelector('.report-thumb'),
    actions: [...c.querySelectorAll('.report-action')].map((b) => b.textContent),
  }));

const badge = (page) => page.$eval('#reportes-badge', (b) => (b.classList.contains('hidden') ? null : b.textContent));

async function clearReports() {
  const list = await srv.call('get_reportes.php', { token: srv.admin.token });
  for (const r of list.body.reportes) await reportAction(srv, 'delete_reporte.php', r.id);
}

describe('the walk of one report', () => {
  it('nuevo -> Proceder -> Rechazar (notice to the author, promotion out of list and feed) -> Solucionar', async () => {
    await clearReports();
    const promo = await createPromotion(srv, srv.moderator, 'Oferta Rechazable');
    const id = await fileReport(srv, promo.id, 'Otro', 'El precio está mal');
    const page = await adminPage();
    await waitUntil(() => page.evaluate(() => document.getElementById('chat-history').textContent.includes('Oferta Rechazable')), {
      what: 'the promotion in the feed',
    });
    await openReports(page);
    assert.deepEqual(await cardView(page, id), {
      title: `Reporte #${id}`,
      state: 'NUEVO',
      reason: 'Motivo: Otro - El precio está mal',
      promo: 'Oferta Rechazable',
      author: `Autor: ${srv.moderator.username} | Estado: activa`,
      thumb: true,
      actions: ['Proceder'],
    });
    assert.equal(await badge(page), '1');
    await screenshot(page, 'reports-tab');

    await page.click(`${card(page, id)} [data-action="proceder"]`);
    await waitForToast(page, 'Reporte en revisión.');
    await waitUntil(async () => (await cardView(page, id)).state === 'PENDIENTE_REVISION', { what: 'state after Proceder' });
    assert.deepEqual((await cardView(page, id)).actions, ['Solucionar', 'Rechazar']);

    // Rechazar: the dialog, an empty reason refused on the page.
    await page.click(`${card(page, id)} [data-action="rechazar"]`);
    assert.ok(await page.isVisible('#rechazar-modal'));
    assert.equal(await page.inputValue('#rechazar-reporte-id'), String(id));
    assert.equal(await page.getAttribute('#rechazar-motivo', 'placeholder'), 'El texto sigue con errores...');
    await page.click('#btn-confirm-rechazar');
    await waitForToast(page, 'Escribe un motivo');
    assert.ok(await page.isVisible('#rechazar-modal'));
    await screenshot(page, 'reports-reject-dialog');
    await page.fill('#rechazar-motivo', 'La imagen es de otro producto');
    await page.click('#btn-confirm-rechazar');
    await waitForToast(page, 'Promoción rechazada; se notificó a su autor.');
    assert.ok(await page.isHidden('#rechazar-modal'));

    const notices = await srv.call('get_notificaciones.php', { token: srv.moderator.token });
    const notice = notices.body.notificaciones.find((n) => String(n.promocion_id) === String(promo.id));
    assert.ok(notice, 'the author has a notice about the promotion');
    assert.match(notice.mensaje, /La imagen es de otro producto/);
    assert.ok(!(await promotionsOf(srv, srv.admin).list()).some((p) => p.id === promo.id), 'out of the list');
    await waitUntil(() => page.evaluate(() => !document.getElementById('chat-history').textContent.includes('Oferta Rechazable')), {
      what: 'the promotion out of the feed',
    });
    // The report stays under review until someone solves it.
    await waitUntil(
      async () =>
        (await cardView(page, id)).promo === 'Oferta Rechazable' && (await cardView(page, id)).author.endsWith('Estado: rechazada'),
      { what: 'the rejected promotion on the card' }
    );

    await page.click(`${card(page, id)} [data-action="solucionar"]`);
    await waitForToast(page, 'Reporte marcado como resuelto.');
    await waitUntil(async () => (await cardView(page, id)).state === 'RESUELTO', { what: 'state after Solucionar' });
    assert.deepEqual((await cardView(page, id)).actions, []);
    assert.equal(await badge(page), null, 'every report solved: no badge');
    await page.context().close();
  });
});

describe('the list', () => {
  it('badge over mixed states, reasons as literal text, no thumbnail without image', async () => {
    await clearReports();
    const a = await createPromotion(srv, srv.admin, 'Promo A');
    const b = await promotionsOf(srv, srv.admin).create({
      titulo: 'Promo B sin imagen',
      url_externa: 'https://www.canva.com/design/DAF/view',
    });
    const hostile = '<img src=x onerror="window.__pwned=1"> & <b>negrita</b>';
    const nuevo = await fileReport(srv, a.id, 'Otro', hostile);
    const enRevision = await fileReport(srv, a.id, 'Texto Incorrecto');
    const resuelto = await fileReport(srv, b.id, 'Producto sin existencia');
    await reportAction(srv, 'proceder_reporte.php', enRevision);
    await reportAction(srv, 'proceder_reporte.php', resuelto);
    await reportAction(srv, 'solucionar_reporte.php', resuelto);

    const page = await adminPage({ clock: true });
    await waitUntil(async () => (await badge(page)) === '2', { what: 'badge 2 from the poll at login' });
    await openReports(page);
    const view = await cardView(page, nuevo);
    assert.equal(view.reason, `Motivo: Otro - ${hostile}`);
    assert.equal(await page.$$eval(`${card(page, nuevo)} .report-reason *`, (els) => els.length), 0, 'no element made from the reason');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal((await cardView(page, resuelto)).thumb, false);
    assert.deepEqual((await cardView(page, resuelto)).actions, []);

    // A report filed meanwhile arrives with the next 10 s round.
    const later = await fileReport(srv, a.id, 'Imagen mal diseñada');
    await page.clock.runFor(10000);
    await page.waitForSelector(card(page, later));
    assert.equal(await badge(page), '3');

    // Delete, through the confirmation dialog.
    await page.click(`${card(page, later)} .report-delete`);
    assert.equal(await page.textContent('#confirm-title'), 'Eliminar Reporte');
    assert.equal(await page.textContent('#confirm-msg'), '¿Eliminar permanentemente este reporte de la base de datos?');
    await page.click('#confirm-ok-btn');
    await waitForToast(page, 'Reporte eliminado');
    await page.waitForSelector(card(page, later), { state: 'detached' });
    assert.equal(await badge(page), '2');
    await page.context().close();
  });

  it("a card's buttons stay off while its request runs, and a refusal shows the server's text", async () => {
    await clearReports();
    const a = await createPromotion(srv, srv.admin, 'Promo Lenta');
    const id = await fileReport(srv, a.id);
    const page = await adminPage();
    await openReports(page);
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/proceder_reporte.php', async (route) => {
      await held;
      await route.continue();
    });
    await page.click(`${card(page, id)} [data-action="proceder"]`);
    await waitUntil(() => page.$$eval(`${card(page, id)} button`, (bs) => bs.length > 0 && bs.every((b) => b.disabled)), {
      what: 'every button of the card off',
    });
    // Another administrator moved the report on meanwhile: the server refuses.
    await reportAction(srv, 'proceder_reporte.php', id);
    release();
    await waitForToast(page, 'El reporte ya no está en estado nuevo.');
    await waitUntil(() => page.$$eval(`${card(page, id)} button`, (bs) => bs.every((b) => !b.disabled)), { what: 'the buttons back on' });
    await page.context().close();
  });
});

describe('who asks for reports', () => {
  it("a moderator's page never calls get_reportes.php; an administrator's polls every 10 s", async () => {
    const mod = await openPage(browser, site.url(), { clock: true });
    await loginAs(mod, srv.moderator);
    await mod.clock.runFor(25000);
    await waitUntil(() => mod.apiRequests.some((r) => r.url().includes('get_notificaciones.php')), { what: 'the moderator polls notices' });
    assert.deepEqual(
      mod.apiRequests.filter((r) => r.url().includes('get_reportes.php')),
      []
    );
    assert.ok(!(await toastLog(mod)).some((t) => /reporte/i.test(t)));
    await mod.context().close();

    const admin = await adminPage({ clock: true });
    await waitUntil(() => admin.apiRequests.some((r) => r.url().includes('get_reportes.php')), { what: 'the first round at login' });
    const rounds = () => admin.apiRequests.filter((r) => r.url().includes('get_reportes.php'));
    const first = rounds().length;
    for (const more of [1, 2]) {
      // A round still in flight makes the next tick skip (by design), so the
      // clock moves on only once the last answer has reached the page.
      await settleRequest(admin, rounds().at(-1));
      await admin.clock.runFor(10000);
      await waitUntil(() => admin.apiRequests.filter((r) => r.url().includes('get_reportes.php')).length >= first + more, {
        what: `round ${more} after 10 s more`,
      });
    }
    await admin.context().close();
  });
});
