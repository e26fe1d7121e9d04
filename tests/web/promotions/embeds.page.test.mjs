// Embed health in Chromium against the real orbia-server: a workstation's
// feed frames a page that never answers it (the server's own check of the
// link got an answer, as when only the workstation's network fails), its
// report reaches the server, and the management list and the editor show
// "No se pudo mostrar en 1 equipo" beside the warnings of the server's check
// for a page that refuses framing. The pages run at 330 × 580 and 1280 × 800.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, runPastSplash, serveStatic } from '../../lib/browser.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { screenshot } from '../admin/panels.mjs';
import { promotions } from '../feed/api.mjs';
import { openFeed } from '../feed/page.mjs';
import { card, openList, staffUrl, toastsSince, waitForToasts } from './list-page.mjs';
import { toastLog } from '../session/page.mjs';

// Not 127.0.0.1: the feed never frames this machine's own usual address.
const PROVIDER_HOST = '127.0.0.2';
const FAILED_TEXT = 'No se pudo mostrar en 1 equipo: la página no terminó de cargar en 20 s.';
const XFO_DENY = 'El enlace no permite mostrarse dentro de otra página (X-Frame-Options: DENY).';

let srv;
let provider;
let providerBase;
let feedSite;
let staffSite;
let browser;
const held = []; // browser requests left unanswered
let unreachable;

before(async () => {
  // Answers the server's check; never answers a browser.
  provider = http.createServer((req, res) => {
    if (req.url.startsWith('/privada')) {
      res.writeHead(200, { 'Content-Type': 'text/html', 'X-Frame-Options': 'DENY' });
      res.end('<!doctype html><title>privada</title>');
    } else if (/^ORBIA-/.test(req.headers['user-agent'] || '')) {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>diseño</title>');
    } else {
      held.push(res);
    }
  });
  await new Promise((resolve) => provider.listen(0, PROVIDER_HOST, resolve));
  providerBase = `http://${PROVIDER_HOST}:${provider.address().port}`;
  srv = await startServer({ env: { ORBIA_LINK_CHECK_ENABLED: 'true', ORBIA_LINK_CHECK_ALLOW_LOOPBACK: 'true' } });
  [feedSite, staffSite] = await Promise.all([
    buildPage({ apiBase: srv.apiBase }).then(serveStatic),
    buildPage({ apiBase: srv.apiBase, entry: 'tests/web/promotions/list-entry.js' }).then(serveStatic),
  ]);
  browser = await launchBrowser();
  unreachable = await promotions(srv).create({
    titulo: 'Catálogo de verano',
    intervalo: '300',
    url_externa: `${providerBase}/diseno/verano`,
  });
});

after(async () => {
  for (const res of held) res.destroy();
  await browser?.close();
  await Promise.all([feedSite?.close(), staffSite?.close(), srv?.close()]);
  provider?.close();
});

const health = async () => {
  const r = await srv.call('get_salud_enlaces.php', { token: srv.moderator.token });
  assert.equal(r.body?.success, true, r.text);
  return Object.fromEntries(r.body.enlaces.map((e) => [e.promocion_id, e]));
};

test('a frame that never loads on a workstation is reported once', async () => {
  const page = await browser.newPage();
  // The provider's address is let through (the feed's pages cut off every other one).
  await page.route(
    (url) => url.hostname === PROVIDER_HOST,
    (route) => route.continue()
  );
  await openFeed(browser, feedSite.url(), { at: new Date(), page });
  await runPastSplash(page);
  await page.waitForSelector(`#chat-history .bot-message[data-promo-id="${unreachable.id}"] iframe`);
  await waitUntil(() => held.length > 0, { timeoutMs: 20000, what: 'the frame to ask the provider' });

  // Nothing yet a little before the limit: a slow page is not a failure.
  await page.clock.runFor(15000);
  assert.equal((await health())[unreachable.id], undefined);
  await waitUntil(
    async () => {
      if ((await health())[unreachable.id]?.equipos === 1) return true;
      await page.clock.runFor(1000);
      return false;
    },
    { timeoutMs: 60000, what: 'the workstation report to reach the server' }
  );
  assert.deepEqual((await health())[unreachable.id], { promocion_id: unreachable.id, aviso: null, equipos: 1, motivo: 'sin_respuesta' });

  // Sent once: the next minute's send has nothing new for the server.
  const sent = [];
  page.on('request', (r) => {
    if (r.url().includes('reportar_embed.php')) sent.push(r);
  });
  await page.clock.runFor(61000);
  assert.deepEqual(sent, []);
  await page.context().close();
});

test("the list and the editor show the count and the check's warning, at 330 and 1280 px", async () => {
  const refusing = await promotions(srv).create({
    titulo: 'Presentación privada',
    intervalo: '300',
    url_externa: `${providerBase}/privada`,
  });
  assert.equal((await health())[refusing.id]?.aviso, XFO_DENY);

  const page = await openList(browser, staffUrl(staffSite, srv.moderator, 'moderador'), { viewport: { width: 330, height: 580 } });
  const notice = async (title) => {
    const cards = page.locator(card(title));
    if ((await cards.count()) !== 1) return null;
    return cards.evaluate((c) => {
      const root = c.querySelector('.embed-notice');
      if (!root || root.classList.contains('hidden')) return null;
      const text = (sel) => {
        const e = root.querySelector(sel);
        return e.classList.contains('hidden') ? null : e.textContent;
      };
      return { fallos: text('.embed-notice-fallos'), aviso: text('.embed-notice-aviso') };
    });
  };
  await waitUntil(async () => (await notice('Catálogo de verano'))?.fallos === FAILED_TEXT, {
    timeoutMs: 15000,
    what: 'the count on the card',
  });
  assert.deepEqual(await notice('Catálogo de verano'), { fallos: FAILED_TEXT, aviso: null });
  assert.deepEqual(await notice('Presentación privada'), { fallos: null, aviso: XFO_DENY });
  await page.locator(card('Catálogo de verano')).scrollIntoViewIfNeeded();
  await screenshot(page, 'promotions-embeds-list-330');
  await page.setViewportSize({ width: 1280, height: 800 });
  await screenshot(page, 'promotions-embeds-list-1280');
  await page.setViewportSize({ width: 330, height: 580 });

  // The editor says the same for the promotion it edits.
  await page.click(`${card('Catálogo de verano')} .btn-edit`);
  await page.waitForFunction(() => !document.getElementById('promo-modal').classList.contains('hidden'));
  await page.waitForFunction((t) => document.querySelector('#promo-form .embed-notice-fallos')?.textContent === t, FAILED_TEXT);
  await page.locator('#promo-form .embed-notice').scrollIntoViewIfNeeded();
  await screenshot(page, 'promotions-embeds-editor-330');

  // Saving a link that refuses framing is done, with the check's warning.
  const from = (await toastLog(page)).length;
  await page.fill('#promo-url-externa', `${providerBase}/privada?v=2`);
  await page.click('#promo-submit-btn');
  await waitForToasts(page, from, ['Promoción actualizada correctamente.', `Aviso: ${XFO_DENY}`]);
  // A new address starts clean: the old one's failure no longer counts.
  await waitUntil(async () => (await notice('Catálogo de verano'))?.aviso === XFO_DENY, {
    timeoutMs: 15000,
    what: 'the new warning on the card',
  });
  assert.deepEqual(await notice('Catálogo de verano'), { fallos: null, aviso: XFO_DENY });
  // (This suite runs no realtime server: the socket's refused connections aside.)
  assert.deepEqual(
    page.consoleErrors.filter((e) => !/WebSocket connection/.test(e)),
    []
  );
  assert.ok((await toastsSince(page, from)).every((t) => !/Error/.test(t)));
});
