// The schedule explainer in Chromium against the real orbia-server, in the
// 330 px window: on the cards of the list (stored records) and in the editor,
// where it follows the form before anything is saved. The page's clock
// starts on Tuesday 5 January 2027 at noon in Guatemala, while the browser
// itself runs in Tokyo (already the 6th there).
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { ENGLISH_BROWSER } from '../../lib/dates.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { screenshot } from '../admin/panels.mjs';
import { promotions } from '../feed/api.mjs';
import { card, listState, openList, seed, staffUrl } from './list-page.mjs';

const NOW = new Date('2027-01-05T12:00:00-06:00');
const WINDOW = { width: 330, height: 580 };

let srv;
let site;
let browser;
let page;

before(async () => {
  srv = await startServer();
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, entry: 'tests/web/promotions/list-entry.js' }));
  browser = await launchBrowser(ENGLISH_BROWSER);
  await seed(srv, ['Enero'], { fecha_inicio: '2027-01-01', fecha_fin: '2027-01-15' });
  await promotions(srv).create({ titulo: 'Lunes', dias_semana: '1' });
  page = await openList(browser, staffUrl(site, srv.moderator, 'moderador'), { clock: { time: NOW }, viewport: WINDOW });
  await page.waitForSelector(`${card('Lunes')} .schedule-explainer`);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

// What an explainer under `scope` shows: question, reason, and per day [date, shown].
const explained = (scope) =>
  page.$eval(`${scope} .schedule-explainer`, (root) => ({
    visible: root.dataset.visible,
    heading: root.querySelector('.schedule-explainer-heading').textContent,
    reason: root.querySelector('.schedule-explainer-reason').textContent,
    count: root.querySelector('.schedule-explainer-count').textContent,
    shown: [...root.querySelectorAll('.schedule-explainer-days > *')].filter((c) => c.dataset.shown === '1').map((c) => c.dataset.date),
    days: root.querySelectorAll('.schedule-explainer-days > *').length,
    first: root.querySelector('.schedule-explainer-days > *').title,
  }));

async function waitExplained(scope, reason) {
  let last;
  await waitUntil(async () => (last = await explained(scope)).reason === reason, {
    timeoutMs: 10000,
    what: `"${reason}" (shown: ${JSON.stringify(last)})`,
  });
  return last;
}

it('the cards say why they show today or not', async () => {
  const enero = await explained(card('Enero'));
  assert.equal(enero.visible, 'true');
  assert.equal(enero.heading, '¿Por qué se muestra hoy?');
  const lunes = await explained(card('Lunes'));
  assert.equal(lunes.heading, '¿Por qué no se muestra hoy?');
  assert.equal(await page.$eval(`${card('Lunes')} .schedule-explainer`, (d) => d.open), false, 'closed until asked');

  await page.click(`${card('Lunes')} .schedule-explainer summary`);
  assert.equal(await page.$eval(`${card('Lunes')} .schedule-explainer`, (d) => d.open), true);
  assert.equal(lunes.reason, 'No se muestra: los martes no están entre los días elegidos.');
  assert.deepEqual(lunes.shown, ['2027-01-11', '2027-01-18']);
  assert.equal(lunes.days, 14);
  assert.equal(lunes.count, 'se muestra 2 de 14');
  assert.equal(lunes.first, 'Hoy, martes 5 de enero: no se muestra');
  assert.equal(enero.reason, 'Se muestra: hoy está dentro del rango 1–15 de enero.');
  assert.equal(enero.shown.length, 11);
  // Opening it is not a tap that selects the card.
  assert.deepEqual((await listState(page)).checked, []);
  await page.locator(`${card('Lunes')} .schedule-explainer`).scrollIntoViewIfNeeded();
  await screenshot(page, 'promotions-explainer-list-330');
});

it('the editor follows the form before it is saved', async () => {
  await page.click(`${card('Enero')} .btn-edit`);
  await page.waitForFunction(() => !document.getElementById('promo-modal').classList.contains('hidden'));
  const editor = '#promo-form';
  await waitExplained(editor, 'Se muestra: hoy está dentro del rango 1–15 de enero.');

  await page.fill('#promo-end-date', '2027-01-04');
  let x = await waitExplained(editor, 'No se muestra: el rango 1–4 de enero ya terminó.');
  assert.equal(x.heading, '¿Por qué no se muestra hoy?');
  assert.deepEqual(x.shown, []);

  // A second range, added and filled, counts as the feed would read it.
  await page.click('#btn-add-rango-dynamic');
  await page.locator('.rango-row').nth(1).locator('.promo-start-date').fill('2027-01-10');
  x = await waitExplained(editor, 'No se muestra: hoy no está en ninguno de sus 2 rangos de fechas; el próximo empieza el 10 de enero.');
  assert.deepEqual(x.shown, [
    '2027-01-10',
    '2027-01-11',
    '2027-01-12',
    '2027-01-13',
    '2027-01-14',
    '2027-01-15',
    '2027-01-16',
    '2027-01-17',
    '2027-01-18',
  ]);
  // Removing it again.
  await page.click('.btn-remove-rango');
  await waitExplained(editor, 'No se muestra: el rango 1–4 de enero ya terminó.');

  // Another mode: its own fields decide, the dates no longer count.
  await page.click('.prog-tab-btn[data-mode="semanal"]');
  await waitExplained(editor, 'Se muestra todos los días: no tiene fechas ni días elegidos.');
  await page.locator('label', { has: page.locator('input[name="promo_days"][value="2"]') }).click();
  x = await waitExplained(editor, 'Se muestra: los martes están entre los días elegidos.');
  assert.deepEqual(x.shown, ['2027-01-05', '2027-01-12']);
  await page.locator(`${editor} .schedule-explainer`).scrollIntoViewIfNeeded();
  await screenshot(page, 'promotions-explainer-editor-330');

  // Nothing of this was saved.
  const stored = (await promotions(srv).list()).find((r) => r.titulo === 'Enero');
  assert.equal(stored.fecha_fin.slice(0, 10), '2027-01-15');
  assert.equal(stored.modo_programacion || 'rango', 'rango');
});

it('a closed card answers for the new day after the first refresh past midnight', async () => {
  await page.click('#promo-cancel-btn');
  await page.click(`${card('Lunes')} .schedule-explainer summary`);
  assert.equal(await page.$eval(`${card('Lunes')} .schedule-explainer`, (d) => d.open), false);
  // Monday 11 January at 03:00 in Guatemala.
  await page.clock.setSystemTime(new Date('2027-01-11T03:00:00-06:00'));
  await page.evaluate(() => window.orbiaTest.fetchPromotions());
  let last;
  await waitUntil(async () => (last = await explained(card('Lunes'))).visible === 'true', {
    timeoutMs: 10000,
    what: `Lunes shown on Monday (${JSON.stringify(last)})`,
  });
  assert.equal(last.heading, '¿Por qué se muestra hoy?');
  assert.equal(last.reason, 'Se muestra: los lunes están entre los días elegidos.');
  assert.deepEqual(last.shown, ['2027-01-11', '2027-01-18']);
  assert.equal((await explained(card('Enero'))).shown.length, 5, 'Enero: 11 to 15 January');
});
