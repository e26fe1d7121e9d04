// The staff views laid out for the 330 × 580 widget and for a large window
// (1280 × 800), in Chromium against the real orbia-server, logged in as an
// administrator: every tab reachable and the selected one in view, the title
// bar's controls whole and inside the card, toasts clear of the tab strip,
// the notification panel inside the card's edge, and the reminder not looking
// like the notification bell. The screenshots are kept under the build
// folder (tests/web/layout) for a person to look at.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR } from '../../lib/deps.mjs';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, screenshotPixels, serveStatic } from '../../lib/browser.mjs';
import { openPage, submitLogin } from '../session/page.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const SHOTS = path.join(BUILD_DIR, 'tests', 'web', 'layout');
const SIZES = [
  { width: 330, height: 580 },
  { width: 1280, height: 800 },
];

let srv;
let site;
let browser;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  browser = await launchBrowser();
  fs.mkdirSync(SHOTS, { recursive: true });
  // A reminder from someone else, so its circle sits beside the bell.
  const r = await srv.call('crear_recordatorio.php', {
    token: srv.moderator.token,
    json: { mensaje: 'Inventario', fecha_expiracion: new Date(Date.now() + 3600e3).toISOString(), duracion_pantalla: 0 },
  });
  assert.equal(r.status, 200, r.text);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

const shoot = (page, name, size) =>
  page.screenshot({
    path: path.join(SHOTS, `${name}-${size.width}x${size.height}.png`),
    omitBackground: true,
    animations: 'disabled',
  });

// What is wrong with the elements named by selector: sticking out of the
// card, or (for `whole` ones, which hold text) their text cut in their box.
function faults({ inside = [], whole = [] }) {
  const card = document.getElementById('main-widget').getBoundingClientRect();
  const out = [];
  for (const selector of [...inside, ...whole]) {
    for (const e of document.querySelectorAll(selector)) {
      if (e.getClientRects().length === 0) continue;
      const b = e.getBoundingClientRect();
      if (b.left < card.left - 0.5 || b.right > card.right + 0.5 || b.top < card.top - 0.5 || b.bottom > card.bottom + 0.5) {
        out.push(
          `${selector} outside the card: ${Math.round(b.left)}..${Math.round(b.right)} of ${Math.round(card.left)}..${Math.round(card.right)}`
        );
      }
      if (whole.includes(selector) && e.scrollWidth > e.clientWidth + 1) {
        out.push(`${selector} cut: ${e.scrollWidth} px of text in ${e.clientWidth} px`);
      }
    }
  }
  return out;
}

const TITLE_BAR = ['#main-widget > header img', '#reminder-circle', '#btn-show-notificaciones', '#settings-btn', '#close-btn', '#tab-bar'];
const TITLE_TEXTS = ['#user-badge .user-role', '#tab-more'];

async function staffPage(size) {
  const page = await openPage(browser, site.url(), { viewport: size });
  await submitLogin(page, srv.admin.username, srv.admin.password);
  await page.waitForSelector('#admin-tabs:not(.hidden)');
  return page;
}

const shownTabs = (page) =>
  page.$$eval('#admin-tabs > button', (tabs) => tabs.filter((t) => !t.classList.contains('hidden')).map((t) => t.id));

// The selected tab and whether it lies whole inside the strip.
const selected = (page) =>
  page.evaluate(() => {
    const strip = document.getElementById('admin-tabs').getBoundingClientRect();
    const tab = [...document.querySelectorAll('#admin-tabs > button')].find((t) => t.classList.contains('font-bold'));
    const b = tab.getBoundingClientRect();
    return { id: tab.id, inView: b.left >= strip.left - 0.5 && b.right <= strip.right + 0.5 };
  });

for (const size of SIZES) {
  describe(`staff views at ${size.width} × ${size.height}`, () => {
    it('the title bar and the strip are whole and inside the card; the login toast leaves the tabs clear', async () => {
      const page = await staffPage(size);
      const toast = await page.waitForSelector('#toast-container .toast');
      await waitUntil(() => toast.evaluate((t) => t.getAnimations().length === 0 && getComputedStyle(t).opacity === '1'), {
        what: 'the toast in place',
      });
      const [toastBox, barBox] = await Promise.all([toast.boundingBox(), page.locator('#tab-bar').boundingBox()]);
      assert.ok(toastBox.y >= barBox.y + barBox.height, `toast at ${toastBox.y}, tab bar ends at ${barBox.y + barBox.height}`);
      await page.waitForSelector('#reminder-circle');
      assert.deepEqual(await page.evaluate(faults, { inside: TITLE_BAR, whole: TITLE_TEXTS }), []);
      assert.equal(await page.textContent('#user-badge'), `${srv.admin.username} (Admin)`);
      // The reminder is an amber alarm clock, the bell stays a bell.
      const looks = await page.evaluate(() => {
        const bell = document.querySelector('#btn-show-notificaciones svg').innerHTML;
        const circle = document.getElementById('reminder-circle');
        return { same: circle.querySelector('svg')?.innerHTML === bell, colour: getComputedStyle(circle).backgroundColor };
      });
      assert.equal(looks.same, false);
      assert.equal(looks.colour, 'rgb(245, 158, 11)');
      await shoot(page, 'feed', size);

      // The exit dialog of an administrator: this machine's button, and the
      // fleet's apart below it.
      await page.click('#close-btn');
      await page.waitForSelector('#admin-exit-global-actions:not(.hidden)');
      assert.deepEqual(await page.evaluate(faults, { whole: ['#exit-submit', '#admin-exit-global-actions button'] }), []);
      await shoot(page, 'exit', size);
      await page.context().close();
    });

    it('every tab is reachable and the selected one is always in view', async () => {
      const page = await staffPage(size);
      const tabs = await shownTabs(page);
      assert.equal(tabs.length, 11);
      const narrow = size.width < 600;
      await waitUntil(async () => (await page.isVisible('#tab-more')) === narrow, { what: `"Más" ${narrow ? 'shown' : 'hidden'}` });
      if (!narrow) {
        assert.deepEqual(await page.evaluate(faults, { whole: ['#admin-tabs > button'] }), []);
        for (const id of tabs) {
          await page.click(`#${id}`);
          assert.deepEqual(await selected(page), { id, inView: true });
        }
        await page.context().close();
        return;
      }
      // "Más" counts the tabs out of view, and lists every tab.
      const outOfView = await page.evaluate(() => {
        const strip = document.getElementById('admin-tabs').getBoundingClientRect();
        return [...document.querySelectorAll('#admin-tabs > button')]
          .filter((t) => !t.classList.contains('hidden'))
          .filter((t) => {
            const b = t.getBoundingClientRect();
            return b.left < strip.left - 0.5 || b.right > strip.right + 0.5;
          }).length;
      });
      assert.ok(outOfView >= 5, `${outOfView} tabs out of view`);
      assert.equal(await page.textContent('#tab-more-count'), `+${outOfView}`);
      await page.click('#tab-more');
      await shoot(page, 'tab-menu', size);
      assert.deepEqual(await page.$$eval('#tab-more-menu [data-tab]', (es) => es.map((e) => e.dataset.tab)), tabs);
      assert.deepEqual(await page.evaluate(faults, { inside: ['#tab-more-menu'] }), []);
      for (const id of [...tabs].reverse()) {
        if (!(await page.isVisible('#tab-more-menu'))) await page.click('#tab-more');
        await page.click(`#tab-more-menu [data-tab="${id}"]`);
        assert.equal(await page.isVisible('#tab-more-menu'), false, 'the menu closes on a choice');
        assert.deepEqual(await selected(page), { id, inView: true });
      }
      // Scrolled away by hand, the selected tab comes back with a resize.
      await page.evaluate(() => {
        document.getElementById('admin-tabs').scrollLeft = 10000;
      });
      await page.setViewportSize({ width: size.width + 20, height: size.height });
      await waitUntil(async () => (await selected(page)).inView, { what: 'the selected tab back in view' });
      await page.context().close();
    });

    it('the devices panel header is whole, and the notification panel stays inside the card', async () => {
      const page = await staffPage(size);
      if (await page.isVisible('#tab-more')) {
        await page.click('#tab-more');
        await page.click('#tab-more-menu [data-tab="tab-dispositivos"]');
      } else {
        await page.click('#tab-dispositivos');
      }
      await page.waitForSelector('.device-card, #dispositivos-list p');
      assert.deepEqual(await page.evaluate(faults, { whole: ['#panel-dispositivos h2', '#btn-refresh-dispositivos'] }), []);
      await shoot(page, 'devices', size);

      await page.click('#btn-show-notificaciones');
      await waitUntil(
        () =>
          page.evaluate(() => {
            const p = document.getElementById('notif-panel');
            return !p.classList.contains('translate-x-full') && p.getAnimations().length === 0;
          }),
        { what: 'the notification panel open' }
      );
      assert.deepEqual(await page.evaluate(faults, { inside: ['#notif-panel'] }), []);
      const png = await shoot(page, 'notifications', size);
      // Beside the card, in the window's clear margin, nothing of the panel
      // is painted (the card's own faint shadow is all there is).
      const box = await page.locator('#notif-panel').boundingBox();
      const margin = [size.width - 2, size.width - 4].flatMap((x) =>
        [box.y + 20, box.y + box.height / 2, box.y + box.height - 20].map((y) => [x, Math.round(y)])
      );
      for (const [i, [, , , alpha]] of (await screenshotPixels(browser, png, margin)).entries()) {
        assert.ok(alpha < 60, `pixel ${margin[i]} beside the card has alpha ${alpha}`);
      }
      await page.click('#close-notif-btn');
      await waitUntil(() => page.evaluate(() => getComputedStyle(document.getElementById('notif-panel')).visibility === 'hidden'), {
        what: 'the closed panel out of sight',
      });
      await page.context().close();
    });
  });
}
