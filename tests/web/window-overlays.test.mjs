// Full-window layers in the transparent window: each one (the start-up cover,
// every dialog's dimmed backdrop, the dialog library's) takes the card's
// shape, so the margin around the rounded card stays see-through, yet still
// catches presses anywhere in the window. Leaves screenshots under the build
// folder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR } from '../lib/deps.mjs';
import { buildPage, launchBrowser, runClockUntil, runPastSplash, screenshotPixels, serveStatic } from '../lib/browser.mjs';
import { hostStandIn, seedStorage } from './window-standin.mjs';

const SHOTS = path.join(BUILD_DIR, 'tests', 'web', 'screenshots');
const CARD = { x: 8, y: 8, width: 314, height: 564 };
// Points in the transparent margin (the card's corner is rounded 32 px).
const MARGIN_POINTS = [
  [2, 2],
  [3, 290],
  [327, 577],
  [165, 576],
  [12, 12],
];

let browser;
let site;

before(async () => {
  const dir = await buildPage({ apiBase: 'http://127.0.0.1:9/orbia/api', realtimeUrl: 'http://127.0.0.1:9', shared: true });
  site = await serveStatic(dir);
  browser = await launchBrowser();
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function openPage(colorScheme = 'light', storage = { orbia_posicion_pantalla: 'none' }) {
  const page = await browser.newPage({ colorScheme });
  await page.addInitScript(...hostStandIn());
  await page.addInitScript(...seedStorage(storage));
  await page.clock.install();
  await page.goto(site.url());
  await runPastSplash(page);
  return page;
}

describe("full-window layers take the card's shape", () => {
  it('every layer, shown, covers exactly the card with its 2rem rounding and catches presses in the margin', async () => {
    const page = await openPage();
    const layers = await page.evaluate(() => [...document.querySelectorAll('body > .fixed.inset-0')].map((el) => el.id));
    for (const id of [
      'splash-screen',
      'confirm-modal',
      'custom-alert-modal',
      'lightbox-modal',
      'exit-modal',
      'already-running-modal',
      'register-device-modal',
    ]) {
      assert.ok(layers.includes(id), `${id} is a full-window layer`);
    }
    for (const id of layers) {
      const seen = await page.evaluate(
        ([layerId, points]) => {
          const el = document.getElementById(layerId);
          el.classList.remove('hidden', 'opacity-0');
          const r = el.getBoundingClientRect();
          const result = {
            rect: { x: r.x, y: r.y, width: r.width, height: r.height },
            radius: getComputedStyle(el).borderTopLeftRadius,
            catches: points.map(([x, y]) => {
              const hit = document.elementFromPoint(x, y);
              return hit === el;
            }),
          };
          el.classList.add('hidden');
          return result;
        },
        [id, MARGIN_POINTS]
      );
      assert.deepEqual(seen.rect, CARD, id);
      assert.equal(seen.radius, '32px', id);
      assert.deepEqual(
        seen.catches,
        MARGIN_POINTS.map(() => true),
        `${id} catches presses in the margin`
      );
    }
    await page.context().close();
  });

  it("the dialog library's layer too, below the already-running notice", async () => {
    const page = await openPage('light', {});
    await runClockUntil(page, () => !!document.querySelector('.swal2-popup'), { what: 'the first-start question' });
    const seen = await page.evaluate(() => {
      const layer = document.querySelector('.swal2-container');
      const r = layer.getBoundingClientRect();
      return {
        rect: { x: r.x, y: r.y, width: r.width, height: r.height },
        radius: getComputedStyle(layer).borderTopLeftRadius,
        below: Number(getComputedStyle(layer).zIndex) < Number(getComputedStyle(document.getElementById('already-running-modal')).zIndex),
        bodyHeight: document.body.getBoundingClientRect().height,
      };
    });
    assert.deepEqual(seen, { rect: CARD, radius: '32px', below: true, bodyHeight: 580 });
    await page.context().close();
  });

  it("a dialog of the library with its defaults (other features' confirmations) keeps the page's layout", async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.Swal.fire({ title: 'Confirmar', text: '¿Seguro?', showCancelButton: true });
    });
    await page.waitForSelector('.swal2-popup');
    const seen = await page.evaluate(() => {
      const r = document.querySelector('.swal2-container').getBoundingClientRect();
      return {
        rect: { x: r.x, y: r.y, width: r.width, height: r.height },
        body: document.body.getBoundingClientRect().height,
        card: document.getElementById('main-widget').getBoundingClientRect().height,
      };
    });
    assert.deepEqual(seen, { rect: CARD, body: 580, card: CARD.height });
    await page.context().close();
  });

  for (const scheme of ['light', 'dark']) {
    it(`on screen (${scheme}): the margin stays transparent while the card dims`, async () => {
      const page = await openPage(scheme);
      const shot = async (name) => {
        // Pop-ins finished, so the picture shows where they end.
        const png = await page.screenshot({ omitBackground: true, animations: 'disabled' });
        fs.writeFileSync(path.join(SHOTS, `window-${scheme}-${name}.png`), png);
        return png;
      };
      const plain = await shot('card');
      await page.evaluate(() => window.emitHostEvent('single-instance-opened'));
      const dimmed = await shot('already-running');
      const probe = [...MARGIN_POINTS, [20, 300]]; // the last: inside the card, beside the notice
      const [before, after] = [await screenshotPixels(browser, plain, probe), await screenshotPixels(browser, dimmed, probe)];
      // The margin keeps showing nothing but soft shadows (a dimmed sheet
      // there would be 60 % black): the layer paints nothing there.
      for (let i = 0; i < MARGIN_POINTS.length; i += 1) {
        assert.ok(before[i][3] < 100 && after[i][3] < 100, `margin pixel ${MARGIN_POINTS[i]}: ${before[i]} -> ${after[i]}`);
      }
      const lum = ([r, g, b]) => r + g + b;
      const inside = probe.length - 1;
      assert.ok(after[inside][3] > 200, `inside the card: ${after[inside]}`);
      if (scheme === 'light') assert.ok(lum(after[inside]) < lum(before[inside]) - 150, `dimmed: ${before[inside]} -> ${after[inside]}`);

      // The position question in the same window, for the eye.
      await page.click('#btn-dismiss-already-running');
      await page.click('#settings-btn');
      await page.click('#btn-posicion-pantalla');
      await page.waitForSelector('.swal2-popup');
      const asked = await shot('position');
      for (const [i, pixel] of (await screenshotPixels(browser, asked, MARGIN_POINTS)).entries()) {
        assert.ok(pixel[3] < 100, `margin pixel ${MARGIN_POINTS[i]} under the question: ${pixel}`);
      }
      await page.context().close();
    });
  }
});
