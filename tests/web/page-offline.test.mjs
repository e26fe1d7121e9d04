// The page with the network blocked except its own origin: it asks no one
// but itself (and the deployment's two servers, which are unreachable here),
// its libraries and fonts come with it, and it looks finished. Leaves
// screenshots of the widget in both themes under the build folder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, VERSION } from '../lib/deps.mjs';
import { buildPage, changedShare, launchBrowser, runPastSplash, screenshotPixels, serveStatic } from '../lib/browser.mjs';

const API_BASE = 'http://127.0.0.1:9/orbia/api';
const REALTIME_URL = 'http://127.0.0.1:9';
const SHOTS = path.join(BUILD_DIR, 'tests', 'web', 'screenshots');

let browser;
let site;

before(async () => {
  // The shipped entry; only the two server addresses are fixed for the test.
  const dir = await buildPage({ apiBase: API_BASE, realtimeUrl: REALTIME_URL, shared: true });
  site = await serveStatic(dir);
  browser = await launchBrowser();
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// Opens the page with every request outside its origin aborted; answers the
// page and the lists of requests made.
async function openOffline(colorScheme) {
  const page = await browser.newPage({ colorScheme });
  const own = [];
  const foreign = [];
  const failedOwn = [];
  await page.context().route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(`${site.origin}/`)) {
      own.push(url);
      return route.continue();
    }
    foreign.push(url);
    return route.abort('internetdisconnected');
  });
  page.on('response', (response) => {
    if (response.url().startsWith(site.origin) && response.status() >= 400) failedOwn.push(`${response.status()} ${response.url()}`);
  });
  await page.clock.install();
  await page.goto(site.url());
  await runPastSplash(page);
  await page.evaluate(() => document.fonts.ready);
  return { page, own, foreign, failedOwn };
}

describe('offline start', () => {
  it("requests nothing outside its origin but the deployment's servers, and finds every file of its own", async () => {
    const { page, own, foreign, failedOwn } = await openOffline('light');
    assert.deepEqual(failedOwn, []);
    const strangers = foreign.filter((u) => !u.startsWith(`${API_BASE}/`) && !u.startsWith(`${REALTIME_URL}/`));
    assert.deepEqual(strangers, [], 'no content-delivery network or other host');
    for (const file of [
      '/index.css',
      `/renderer.js?v=${VERSION}`,
      '/vendor/socket.io.min.js',
      '/vendor/sweetalert2.all.min.js',
      '/assets/logo-orbia.png',
    ]) {
      assert.ok(own.includes(`${site.origin}${file}`), `${file} requested`);
    }
    // The staff panels and their libraries wait for a login.
    assert.deepEqual(
      own.filter((u) => /cropper|sortable|staff/i.test(u)),
      []
    );
    await page.context().close();
  });

  it('has its libraries and the Poppins font without any network', async () => {
    const { page } = await openOffline('light');
    const seen = await page.evaluate(async () => ({
      io: typeof window.io,
      Swal: typeof window.Swal,
      // Each weight loads (faces load when first used) from the page itself.
      poppins: await Promise.all(
        [300, 400, 500, 600, 700].map(async (w) => {
          const faces = await document.fonts.load(`${w} 12px Poppins`);
          return faces.length === 1 && faces[0].status === 'loaded' && document.fonts.check(`${w} 12px Poppins`);
        })
      ),
      bodyFont: getComputedStyle(document.body).fontFamily,
      transparentBody: getComputedStyle(document.body).backgroundColor,
    }));
    assert.deepEqual(seen, {
      io: 'function',
      Swal: 'function',
      poppins: [true, true, true, true, true],
      bodyFont: 'Poppins, sans-serif',
      transparentBody: 'rgba(0, 0, 0, 0)',
    });
    await page.context().close();
  });

  it('shows the rounded card with its black title bar, and the head the host relies on', async () => {
    const { page } = await openOffline('light');
    const seen = await page.evaluate(() => {
      const card = document.getElementById('main-widget');
      const bar = card.querySelector('header');
      const meta = (name) => document.querySelector(`meta[http-equiv="${name}"]`)?.content;
      return {
        radius: getComputedStyle(card).borderTopLeftRadius,
        card: card.getBoundingClientRect().toJSON(),
        barHeight: bar.getBoundingClientRect().height,
        barColour: getComputedStyle(bar).backgroundColor,
        title: document.title,
        lang: document.documentElement.lang,
        noCache: [meta('Cache-Control'), meta('Pragma'), meta('Expires')],
        icon: document.querySelector('link[rel="icon"]').getAttribute('href'),
        manifest: document.querySelector('link[rel="manifest"]').getAttribute('href'),
        heading: bar.textContent.includes('Zodu Dovevu'),
      };
    });
    assert.equal(seen.radius, '32px');
    assert.deepEqual([seen.card.x, seen.card.y, seen.card.width, seen.card.height], [8, 8, 314, 564]);
    assert.equal(seen.barHeight, 48);
    assert.equal(seen.barColour, 'rgb(0, 0, 0)');
    assert.equal(seen.title, 'ORBIA Promos');
    assert.equal(seen.lang, 'es');
    assert.deepEqual(seen.noCache, ['no-cache, no-store, must-revalidate', 'no-cache', '0']);
    assert.equal(seen.icon, 'assets/logo-orbia.png');
    assert.equal(seen.manifest, 'manifest.json');
    assert.ok(seen.heading);
    const manifest = await (await fetch(site.url('/manifest.json'))).json();
    assert.deepEqual(manifest, {
      name: 'ORBIA Promos',
      short_name: 'ORBIA',
      start_url: './index.html',
      display: 'standalone',
      background_color: '#ffffff',
      theme_color: '#10b981',
      icons: [
        { src: 'assets/logo-orbia.png', sizes: '192x192', type: 'image/png' },
        { src: 'assets/logo-orbia.png', sizes: '512x512', type: 'image/png' },
      ],
    });
    await page.context().close();
  });

  it('stacks its layers in the documented order, with the page script before the two trailing dialogs', async () => {
    const { page } = await openOffline('light');
    const LAYERS = {
      'toast-container': 9999,
      'already-running-modal': 350,
      'register-device-modal': 300,
      'reminder-viewer-modal': 300,
      'global-msg-modal': 250,
      'splash-screen': 200,
      // A question asked from the exit dialog comes above it.
      'confirm-modal': 160,
      'exit-modal': 150,
      'set-exit-modal': 150,
      'lightbox-modal': 120,
      'custom-alert-modal': 110,
      'soporte-modal': 110,
      'upload-progress-modal': 100,
      'rechazar-modal': 90,
      'cropper-modal': 80,
      'report-modal': 75,
      'login-modal': 70,
      'promo-modal': 60,
      'intervencion-modal': 50,
      'notif-panel': 40,
    };
    const seen = await page.evaluate((ids) => {
      const z = Object.fromEntries(ids.map((id) => [id, Number(getComputedStyle(document.getElementById(id)).zIndex)]));
      const hiddenAtStart = ids
        .filter((id) => !['toast-container', 'splash-screen', 'notif-panel'].includes(id))
        .every((id) => document.getElementById(id).classList.contains('hidden'));
      const order = [
        ...document.body.querySelectorAll(':scope > script, :scope > #intervencion-modal, :scope > #register-device-modal'),
      ].map((el) => el.id || el.getAttribute('src'));
      return { z, hiddenAtStart, order };
    }, Object.keys(LAYERS));
    assert.deepEqual(seen.z, LAYERS);
    assert.ok(seen.hiddenAtStart, 'every dialog starts hidden');
    assert.deepEqual(seen.order, [
      'vendor/sweetalert2.all.min.js',
      `renderer.js?v=${VERSION}`,
      'intervencion-modal',
      'register-device-modal',
    ]);
    await page.context().close();
  });

  for (const scheme of ['light', 'dark']) {
    it(`draws the card, the menu and a dialog in ${scheme} mode, and leaves screenshots of them`, async () => {
      const { page } = await openOffline(scheme);
      const shot = async (name) => {
        // Finished transitions, so the picture shows where they end.
        const png = await page.screenshot({ omitBackground: true, animations: 'disabled' });
        fs.writeFileSync(path.join(SHOTS, `page-${scheme}-${name}.png`), png);
        return png;
      };
      const lum = ([r, g, b]) => r + g + b;
      const MARGIN = [2, 2];
      const BAR = [165, 11]; // the title bar's top edge, above its content
      const BODY = [60, 480]; // the feed, below the menu and the dialog
      const card = await shot('card');
      const [margin, bar, body] = await screenshotPixels(browser, card, [MARGIN, BAR, BODY]);
      assert.ok(margin[3] < 100, `the margin is see-through: ${margin}`);
      assert.ok(bar[3] > 200 && lum(bar) < 60, `the title bar is black: ${bar}`);
      assert.ok(body[3] > 200, `the card is opaque: ${body}`);
      assert.ok(scheme === 'light' ? lum(body) > 600 : lum(body) < 200, `the ${scheme} card: ${body}`);

      await page.click('#settings-btn');
      const menuBox = await page.locator('#settings-dropdown').boundingBox();
      assert.ok(menuBox && menuBox.width > 100 && menuBox.height > 100, `the menu is laid out: ${JSON.stringify(menuBox)}`);
      const menu = await shot('menu');
      assert.ok((await changedShare(browser, card, menu, menuBox)) > 0.05, 'the menu is painted where it lies');
      assert.ok((await changedShare(browser, card, menu, { x: 10, y: 120, width: 30, height: 200 })) < 0.01, 'and nowhere else');

      await page.click('#settings-btn');
      await page.evaluate(() => {
        document.getElementById('confirm-title').textContent = 'Eliminar promoción';
        document.getElementById('confirm-msg').textContent = 'Esta acción no se puede deshacer.';
        document.getElementById('confirm-modal').classList.remove('hidden');
      });
      const dialogBox = await page.locator('#confirm-modal .modal-anim').boundingBox();
      // The dimmed sheet alone, then with its dialog: the dialog's pixels
      // differ from the sheet's (the white dialog on the opaque white card
      // would differ from the undimmed card only by its text).
      await page.evaluate(() => {
        document.querySelector('#confirm-modal .modal-anim').style.visibility = 'hidden';
      });
      const sheet = await shot('confirm-sheet');
      await page.evaluate(() => {
        document.querySelector('#confirm-modal .modal-anim').style.visibility = '';
      });
      const confirm = await shot('confirm');
      assert.ok((await changedShare(browser, sheet, confirm, dialogBox)) > 0.5, 'the dialog is painted where it lies');
      const [marginUnder, bodyUnder] = await screenshotPixels(browser, confirm, [MARGIN, BODY]);
      assert.ok(marginUnder[3] < 100, `the margin stays see-through under the dialog: ${marginUnder}`);
      // Dimmed (on the dark card's near-black the sheet hardly shows).
      if (scheme === 'light') assert.ok(lum(bodyUnder) < lum(body) - 150, `the card dims: ${body} -> ${bodyUnder}`);
      await page.context().close();
    });
  }
});
