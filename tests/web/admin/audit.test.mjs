// The administrators' "Auditoría" tab in Chromium against the real
// orbia-server: the entries of the period, the account and action filters,
// names shown as text, the CSV download, at the widget's width and wide.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { openPage } from '../session/page.mjs';
import { staffUrl } from '../promotions/list-page.mjs';
import { promotionsOf, screenshot } from './panels.mjs';
import { png } from '../feed/api.mjs';

const MARKUP = '<img src=x onerror="window.__owned=1">';
let srv;
let site;
let browser;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(
    await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: 'tests/web/promotions/list-entry.js' })
  );
  browser = await launchBrowser();
  await promotionsOf(srv, srv.admin).create({ titulo: 'Vitamina C' }, png());
  const promo = await promotionsOf(srv, srv.moderator).create({ titulo: 'Jarabe' }, png('#ef4444'));
  await promotionsOf(srv, srv.moderator).remove(promo.id);
  // Names tried at the login: markup, and a formula a spreadsheet would run.
  for (const username of [MARKUP, '=HIPERVINCULO("x")']) await srv.call('login.php', { json: { username, password: 'nada-de-nada' } });
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

async function openAudit(viewport) {
  const page = await openPage(browser, staffUrl(site, srv.admin, 'administrador'), { viewport });
  await page.click('#tab-auditoria');
  await page.waitForSelector('#audit-list .audit-row');
  return page;
}

const rows = (page) =>
  page.$$eval('#audit-list .audit-row', (els) =>
    els.map((r) => ({
      accion: r.dataset.accion,
      nombre: r.querySelector('.audit-action').textContent,
      quien: r.querySelector('.audit-who').textContent,
      que: r.querySelector('.audit-what')?.textContent ?? '',
      hora: r.querySelector('.audit-time').textContent,
    }))
  );

for (const viewport of [
  { width: 330, height: 580 },
  { width: 1280, height: 800 },
]) {
  test(`the period's entries at ${viewport.width} × ${viewport.height}`, async () => {
    const page = await openAudit(viewport);
    const list = await rows(page);
    const kinds = list.map((r) => r.accion);
    for (const k of ['sesion_iniciada', 'sesion_fallida', 'promocion_publicada', 'promocion_eliminada']) assert.ok(kinds.includes(k), k);
    const deleted = list.find((r) => r.accion === 'promocion_eliminada');
    assert.equal(deleted.nombre, 'Promoción eliminada');
    assert.match(deleted.quien, /^moderadora · (127\.0\.0\.1|::1)$/);
    assert.match(deleted.que, /· Jarabe$/);
    assert.match(deleted.hora, /^\d\d\/\d\d\/\d{4} \d\d:\d\d$/);
    // The name tried at the login is shown as it was typed, never run.
    assert.ok(list.some((r) => r.quien.startsWith(MARKUP)));
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal(await page.$$eval('#audit-list img', (els) => els.length), 0);
    const overflow = await page.$eval('#panel-auditoria', (p) => p.scrollWidth - p.clientWidth);
    assert.ok(overflow <= 0, `the panel is ${overflow} px too wide`);
    await screenshot(page, `admin-audit-${viewport.width}x${viewport.height}`);
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });
}

test('filters by account and action; an empty period says so', async () => {
  const page = await openAudit({ width: 330, height: 580 });
  // The account list comes from the log itself.
  assert.ok((await page.$$eval('#audit-usuario option', (o) => o.map((x) => x.value))).includes('moderadora'));
  await page.selectOption('#audit-usuario', 'moderadora');
  await page.click('#audit-form button[type=submit]');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#audit-list .audit-who')].every((e) => e.textContent.startsWith('moderadora '))
  );
  assert.deepEqual((await rows(page)).map((r) => r.accion).sort(), ['promocion_eliminada', 'promocion_publicada', 'sesion_iniciada']);
  await page.selectOption('#audit-accion', 'promocion_eliminada');
  await page.click('#audit-form button[type=submit]');
  await page.waitForFunction(() => document.querySelectorAll('#audit-list .audit-row').length === 1);
  assert.equal(await page.textContent('#audit-status'), '1 entrada.');
  await page.fill('#audit-desde', '2020-01-01');
  await page.fill('#audit-hasta', '2020-01-02');
  await page.click('#audit-form button[type=submit]');
  await page.waitForFunction(() => document.getElementById('audit-status').textContent === 'No hay entradas con estos filtros.');
  assert.equal(await page.$$eval('#audit-list .audit-row', (els) => els.length), 0);
  assert.equal(await page.isDisabled('#audit-csv'), true);
  await page.fill('#audit-hasta', '2019-12-01');
  await page.click('#audit-form button[type=submit]');
  await page.waitForFunction(() => document.getElementById('audit-status').textContent.includes('anterior a la inicial'));
  await page.context().close();
});

test('CSV download: the rows shown, times in Guatemala, formulas neutralised', async () => {
  const page = await openAudit({ width: 1280, height: 800 });
  await page.selectOption('#audit-accion', 'sesion_fallida');
  await page.click('#audit-form button[type=submit]');
  await page.waitForFunction(() => document.querySelectorAll('#audit-list .audit-row').length === 2);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#audit-csv')]);
  assert.match(download.suggestedFilename(), /^auditoria-\d{4}-\d{2}-\d{2}-\d{4}-\d{2}-\d{2}\.csv$/);
  const lines = fs.readFileSync(await download.path(), 'utf8').split('\r\n');
  assert.equal(lines[0], '\uFEFFFecha y hora (Guatemala),Usuario,Acción,Objeto,Detalle,Dirección');
  assert.equal(lines.at(-1), '');
  const body = lines.slice(1, -1);
  assert.equal(body.length, 2);
  // Newest first: the formula was tried last.
  assert.match(
    body[0],
    /^\d\d\/\d\d\/\d{4} \d\d:\d\d,"'=HIPERVINCULO\(""x""\)",Inicio de sesión fallido,,usuario inexistente,(127\.0\.0\.1|::1)$/
  );
  assert.match(
    body[1],
    /^\d\d\/\d\d\/\d{4} \d\d:\d\d,"<img src=x onerror=""window.__owned=1"">",Inicio de sesión fallido,,usuario inexistente,/
  );
  // The time is Guatemala's (UTC-6), whatever zone the browser has.
  const shown = (await rows(page))[0].hora;
  assert.equal(body[0].slice(0, 16), shown);
  await page.context().close();
});
