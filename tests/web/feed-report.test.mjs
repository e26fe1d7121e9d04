// The public report dialog in Chromium against the real orbia-server: its
// validation, the request it sends (read back from the report review), the
// refresh that follows, and the server's refusals and absence.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../lib/browser.mjs';
import { png, promotions } from './feed/api.mjs';
import { openFeed, passSplash, passCount, waitForPass } from './feed/page.mjs';

const INVALID = 'Selecciona un motivo válido.';
const REASONS = [
  'Imagen Incorrecta',
  'Texto Incorrecto',
  'Imagen mal diseñada',
  'Texto mal escrito',
  'Publicación ya no disponible',
  'Producto sin existencia',
  'Contenido inapropiado',
  'Otro',
];

let srv;
let api;
let site;
let browser;
let page;
let promo;
const reportRequests = [];

before(async () => {
  srv = await startServer();
  api = promotions(srv);
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase }));
  browser = await launchBrowser();
  promo = await api.create({ titulo: 'Reportable', intervalo: '600' }, png());
  page = await browser.newPage();
  page.on('request', (r) => {
    if (r.url().endsWith('/reportar.php')) reportRequests.push(r);
  });
  page = await openFeed(browser, site.url(), { page });
  await passSplash(page);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

const toasts = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('#toast-container > *')].map((t) => ({ text: t.textContent.trim(), type: t.dataset.type }))
  );

async function clearToasts() {
  await page.clock.runFor(3400);
  assert.deepEqual(await toasts(), []);
}

async function openDialog() {
  await page.click('.action-menu-btn');
  await page.click('.btn-report');
  assert.equal(await page.isVisible('#report-modal'), true);
}

test('the dialog opens reset, lists the reasons, shows the description only for "Otro"', async () => {
  const options = await page.$$eval('#report-reason option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [['', 'Selecciona un motivo...'], ...REASONS.map((r) => [r, r])]);
  assert.equal(await page.getAttribute('#report-other-reason', 'placeholder'), 'Describe brevemente...');

  await openDialog();
  assert.equal(await page.inputValue('#report-promo-id'), String(promo.id));
  await page.selectOption('#report-reason', 'Otro');
  assert.equal(await page.isVisible('#report-other-reason'), true);
  await page.fill('#report-other-reason', 'algo pasa');
  await page.selectOption('#report-reason', 'Texto Incorrecto');
  assert.equal(await page.isVisible('#report-other-reason'), false);
  assert.equal(await page.inputValue('#report-other-reason'), 'algo pasa', 'hidden, not emptied');
  await page.click('#btn-cancel-report');
  assert.equal(await page.isVisible('#report-modal'), false);

  await openDialog();
  assert.equal(await page.inputValue('#report-reason'), '');
  assert.equal(await page.inputValue('#report-other-reason'), '');
  assert.equal(await page.isVisible('#report-other-reason'), false);
  await page.click('#btn-cancel-report');
});

test('without a valid reason nothing is sent', async () => {
  // [reason, description]
  const cases = [
    ['', ''],
    ['', 'texto sin motivo'],
    ['Otro', ''],
    ['Otro', '   '],
  ];
  for (const [reason, text] of cases) {
    await openDialog();
    await page.selectOption('#report-reason', reason);
    if (reason === 'Otro') await page.fill('#report-other-reason', text);
    await page.click('#btn-send-report');
    assert.deepEqual(await toasts(), [{ text: INVALID, type: 'error' }], JSON.stringify([reason, text]));
    assert.equal(await page.isVisible('#report-modal'), true, 'the dialog stays');
    await clearToasts();
    await page.click('#btn-cancel-report');
  }
  assert.equal(reportRequests.length, 0);
  assert.deepEqual(await api.reports(), []);
});

test('a valid report reaches the server as anonymous JSON text and refreshes the feed', async () => {
  // [reason, description typed, what the server keeps]
  const cases = [
    ['Otro', 'El precio ya cambió', 'El precio ya cambió'],
    ['Producto sin existencia', 'texto de antes', 'texto de antes'], // sent whatever the reason
  ];
  for (const [i, [reason, text]] of cases.entries()) {
    await openDialog();
    await page.selectOption('#report-reason', 'Otro');
    await page.fill('#report-other-reason', text);
    await page.selectOption('#report-reason', reason);
    const passes = await passCount(page);
    await page.click('#btn-send-report');
    const pass = await waitForPass(page, passes + 1);
    assert.deepEqual(pass, { source: 'server', changed: false }, 'fetchPromotions ran after the report');
    assert.deepEqual(await toasts(), [{ text: 'Reporte enviado correctamente', type: 'success' }]);
    assert.equal(await page.isVisible('#report-modal'), false);

    const request = reportRequests[i];
    assert.equal(request.method(), 'POST');
    const headers = await request.allHeaders();
    assert.equal(headers['content-type'], 'text/plain;charset=UTF-8');
    assert.equal(headers.authorization, undefined);
    assert.deepEqual(JSON.parse(request.postData()), { promocion_id: String(promo.id), motivo: reason, motivo_otro: text });
    await clearToasts();
  }
  const stored = await api.reports();
  assert.equal(stored.length, cases.length);
  const got = stored.map((r) => [Number(r.promocion_id), r.motivo, r.motivo_otro]).sort((a, b) => a[1].localeCompare(b[1]));
  const want = cases.map(([reason, , kept]) => [promo.id, reason, kept]).sort((a, b) => a[1].localeCompare(b[1]));
  assert.deepEqual(got, want);
});

test('a report from a page with someone logged in still names no user', async () => {
  const variant = await serveStatic(await buildPage({ apiBase: srv.apiBase, entry: 'tests/web/feed/logged-in-entry.js' }));
  const staff = await browser.newPage();
  const seen = [];
  staff.on('request', (r) => {
    if (/\/(reportar|promociones)\.php/.test(r.url())) seen.push(r);
  });
  try {
    await openFeed(browser, variant.url(`/index.html?token=${srv.moderator.token}`), { page: staff });
    await passSplash(staff);
    await staff.click('.action-menu-btn');
    await staff.click('.btn-report');
    await staff.selectOption('#report-reason', 'Imagen Incorrecta');
    await staff.click('#btn-send-report');
    await waitForPass(staff, 2);
    const [list, report] = [seen.find((r) => r.url().includes('promociones')), seen.find((r) => r.url().includes('reportar'))];
    assert.equal((await list.allHeaders()).authorization, `Bearer ${srv.moderator.token}`, 'the session is known to the page');
    assert.equal((await report.allHeaders()).authorization, undefined);
    assert.deepEqual(Object.keys(JSON.parse(report.postData())).sort(), ['motivo', 'motivo_otro', 'promocion_id']);
  } finally {
    await staff.context().close();
    await variant.close();
  }
});

test("a refusal shows the server's message; an absent server a fixed text", async () => {
  await api.remove(promo.id); // still on screen, gone from the server
  await openDialog();
  await page.selectOption('#report-reason', 'Contenido inapropiado');
  await page.click('#btn-send-report');
  await page.waitForFunction(() => document.querySelectorAll('#toast-container > *').length > 0);
  assert.deepEqual(await toasts(), [{ text: 'Promoción no encontrada.', type: 'error' }]);
  assert.equal(await page.isVisible('#report-modal'), true);
  await clearToasts();

  await srv.kill();
  await page.click('#btn-send-report');
  await page.waitForFunction(() => document.querySelectorAll('#toast-container > *').length > 0);
  assert.deepEqual(await toasts(), [{ text: 'Error al enviar reporte', type: 'error' }]);
  assert.equal(await page.isVisible('#report-modal'), true);
});
