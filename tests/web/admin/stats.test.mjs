// The administrators' "Estadísticas" tab in Chromium against the real
// orbia-server: figures and groups from the hourly rows, both charts drawn at
// the widget's width and on a wide screen, the CSV export and the printed
// report of one laboratory.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { startServer } from '../../lib/server.mjs';
import { buildPage, inkShare, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { openPage } from '../session/page.mjs';
import { staffUrl } from '../promotions/list-page.mjs';
import { promotionsOf, screenshot } from './panels.mjs';
import { tempDir } from '../../server/fixtures.mjs';

const HOUR = 3600;
let srv;
let site;
let browser;
const today = () => new Date(Date.now() - 6 * HOUR * 1000).toISOString().slice(0, 10);

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(
    await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: 'tests/web/promotions/list-entry.js' })
  );
  browser = await launchBrowser();
  const lab = async (nombre) =>
    (await srv.call('laboratorios.php', { token: srv.admin.token, form: { action: 'create', nombre } })).body.id;
  const norte = await lab('Laboratorio Norte');
  // A name a spreadsheet would take for a formula.
  const formula = await lab('=Fórmula, S.A.');
  const api = promotionsOf(srv, srv.admin);
  const vit = await api.create({ titulo: 'Vitamina C', laboratorio_id: String(norte) });
  const jar = await api.create({ titulo: 'Jarabe "Tos"', laboratorio_id: String(norte) });
  const cre = await api.create({ titulo: 'Crema solar', laboratorio_id: String(formula) });
  // Ten days of counts from three workstations.
  const now = Math.floor(Date.now() / 1000 / HOUR) * HOUR;
  const entries = [];
  for (let d = 0; d < 10; d += 1) {
    entries.push({ promocion_id: vit.id, hora: now - d * 24 * HOUR, impresiones: 10 + d, segundos: 600 });
    entries.push({ promocion_id: jar.id, hora: now - d * 24 * HOUR, impresiones: 5, segundos: 300 });
    entries.push({ promocion_id: cre.id, hora: now - d * 24 * HOUR - HOUR, impresiones: 2, segundos: 60 });
  }
  for (const pc of ['PC-1', 'PC-2', 'PC-3']) {
    const r = await srv.call('registrar_impresiones.php', { json: { device_id: pc, lote: 'l1', impresiones: entries } });
    assert.equal(r.body?.registradas, 30, r.text);
  }
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

async function openStats(viewport, init = []) {
  const page = await openPage(browser, staffUrl(site, srv.admin, 'administrador'), { viewport, init });
  await page.click('#tab-estadisticas');
  await page.waitForSelector('#stats-list .stats-row');
  return page;
}

const figures = (page) => page.$$eval('.stats-figure', (els) => els.map((e) => e.textContent));
const rows = (page) =>
  page.$$eval('#stats-list .stats-row', (els) =>
    els.map((r) => [r.querySelector('.stats-name').textContent, r.querySelector('.stats-numbers').textContent])
  );

for (const viewport of [
  { width: 330, height: 580 },
  { width: 1280, height: 800 },
]) {
  test(`figures, groups and both charts at ${viewport.width} × ${viewport.height}`, async () => {
    const page = await openStats(viewport);
    // 3 workstations × (145 + 50 + 20) impressions; 3 × 10 × 960 s = 8 h.
    assert.deepEqual(await figures(page), ['645', '3', '8 h']);
    assert.deepEqual(await rows(page), [
      ['Laboratorio Norte', '585 impresiones · 3 equipos · 7.5 h'],
      ['=Fórmula, S.A.', '60 impresiones · 3 equipos · 0.5 h'],
    ]);
    // Usable at this width: nothing sticks out sideways.
    const overflow = await page.$eval('#panel-estadisticas', (p) => p.scrollWidth - p.clientWidth);
    assert.ok(overflow <= 0, `the panel is ${overflow} px too wide`);
    for (const chart of ['#stats-series', '#stats-bars']) {
      const canvas = page.locator(`${chart} canvas`);
      await canvas.scrollIntoViewIfNeeded();
      const box = await canvas.boundingBox();
      assert.ok(box.width <= viewport.width && box.width >= 200, `${chart} is ${box.width} px wide`);
      const ink = await inkShare(browser, await canvas.screenshot());
      assert.ok(ink > 0.02, `${chart} shows almost nothing (${ink})`);
    }
    await page.locator('#stats-series').scrollIntoViewIfNeeded();
    await screenshot(page, `admin-stats-${viewport.width}x${viewport.height}`);
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });
}

test('grouped by promotion; an empty period says so', async () => {
  const page = await openStats({ width: 330, height: 580 });
  await page.selectOption('#stats-agrupar', 'promocion');
  await page.click('#stats-form button[type=submit]');
  await page.waitForFunction(() => document.querySelectorAll('#stats-list .stats-row').length === 3);
  assert.deepEqual(
    (await rows(page)).map(([name]) => name),
    ['Vitamina C', 'Jarabe "Tos"', 'Crema solar']
  );
  await page.fill('#stats-desde', '2020-01-01');
  await page.fill('#stats-hasta', '2020-01-02');
  await page.click('#stats-form button[type=submit]');
  await page.waitForFunction(() => document.getElementById('stats-status').textContent.includes('No hubo'));
  assert.deepEqual(await figures(page), ['0', '0', '0 h']);
  assert.equal(await page.isDisabled('#stats-csv'), true);
  // A range the server refuses shows its reason.
  await page.fill('#stats-desde', '2020-01-01');
  await page.fill('#stats-hasta', today());
  await page.click('#stats-form button[type=submit]');
  await page.waitForFunction(() => document.getElementById('stats-status').textContent.includes('400 días'));
  await page.context().close();
});

test('CSV export: one row per group, formulas neutralised', async () => {
  const page = await openStats({ width: 330, height: 580 });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#stats-csv')]);
  assert.match(download.suggestedFilename(), /^estadisticas-laboratorio-\d{4}-\d{2}-\d{2}-\d{4}-\d{2}-\d{2}\.csv$/);
  const text = fs.readFileSync(await download.path(), 'utf8');
  assert.equal(
    text,
    '\uFEFFLaboratorio,Impresiones,Equipos,Horas en pantalla\r\n' + 'Laboratorio Norte,585,3,7.5\r\n"\'=Fórmula, S.A.",60,3,0.5\r\n'
  );
  await page.context().close();
});

test('the printed report of a laboratory holds its promotions and nothing else', async () => {
  // The print dialog is the host's; here the call is recorded, and the PDF
  // is made from the page's print styles as "Guardar como PDF" would.
  const page = await openStats({ width: 330, height: 580 }, [
    [
      () => {
        window.__prints = 0;
        window.print = () => {
          window.__prints += 1;
        };
      },
    ],
  ]);
  await page.click('.stats-row[data-clave] .stats-report-btn');
  await page.waitForFunction(() => window.__prints === 1);
  assert.equal(await page.$eval('#stats-report', (r) => r.dataset.ready), '1');
  // On screen the report is never shown.
  assert.equal(await page.isVisible('#stats-report'), false);
  const dir = tempDir();
  const file = `${dir}/informe.pdf`;
  await page.pdf({ path: file, format: 'A4', printBackground: true });
  const pages = execFileSync('pdfinfo', [file])
    .toString()
    .match(/^Pages:\s+(\d+)/m)[1];
  assert.equal(pages, '1');
  const text = execFileSync('pdftotext', ['-layout', file, '-']).toString();
  assert.match(text, /Informe de impresiones: Laboratorio Norte/);
  assert.match(text, /Periodo: \d\d\/\d\d\/\d{4} a \d\d\/\d\d\/\d{4} \(hora de Guatemala\)/);
  assert.match(text, /Impresiones: 585 · Equipos alcanzados: 3 · Horas en pantalla: 7.5 h/);
  assert.match(text, /Vitamina C\s+435\s+3\s+5\s*h/);
  assert.match(text, /Jarabe "Tos"\s+150\s+3\s+2\.5\s*h/);
  // Only the report: not the other laboratory, not the tab strip.
  assert.doesNotMatch(text, /Fórmula|Crema solar|Estadísticas|Consultar/);
  fs.rmSync(dir, { recursive: true, force: true });
  await page.context().close();
});
