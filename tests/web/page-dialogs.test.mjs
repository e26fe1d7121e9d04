// The common dialogs in a real Chromium: toasts, alert, confirmation, lightbox.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildPage, launchBrowser, runPastSplash, serveStatic } from '../lib/browser.mjs';

const HARNESS = 'tests/web/fixtures/harness.js';
// Nothing answers here: the page's own start-up calls fail fast and quietly.
const API_BASE = 'http://127.0.0.1:9/orbia/api';

let browser;
let site;

before(async () => {
  const dir = await buildPage({ entry: HARNESS, apiBase: API_BASE, shared: true });
  site = await serveStatic(dir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function openPage({ clock = false } = {}) {
  const page = await browser.newPage();
  const t0 = Date.UTC(2026, 0, 15, 12, 0, 0);
  await page.clock.install({ time: t0 });
  await page.goto(site.url());
  await page.waitForFunction(() => window.orbiaTest !== undefined);
  // An installed clock still follows real time until it is paused.
  if (clock) await page.clock.pauseAt(t0 + 60000);
  // The start-up cover lies above every dialog but the toasts.
  if (!clock) await runPastSplash(page);
  return page;
}

const isShown = (page, id) =>
  page.evaluate((el) => {
    const node = document.getElementById(el);
    return !!node && !node.classList.contains('hidden') && getComputedStyle(node).display !== 'none';
  }, id);

describe('toasts', () => {
  it('are green with a check for "success", amber for "warning", blue with the information mark for "info", red with the exclamation for every other type', async () => {
    const page = await openPage();
    const types = ['success', 'error', 'info', 'warning', 'otro', 'constructor'];
    const looks = await page.evaluate((list) => {
      for (const t of list) window.orbiaTest.showToast(`aviso ${t}`, t);
      window.orbiaTest.showToast('sin tipo');
      return [...document.querySelectorAll('#toast-container > div')].map((box) => ({
        text: box.textContent,
        bg: getComputedStyle(box).backgroundColor,
        icon: box.querySelector('svg').innerHTML,
      }));
    }, types);
    const GREEN = 'rgb(5, 150, 105)';
    const RED = 'rgb(220, 38, 38)';
    const AMBER = 'rgb(217, 119, 6)';
    const BLUE = 'rgb(3, 105, 161)';
    assert.deepEqual(
      looks.map((l) => [l.text, l.bg]),
      [
        ['aviso success', GREEN],
        ['aviso error', RED],
        ['aviso info', BLUE],
        ['aviso warning', AMBER],
        ['aviso otro', RED],
        ['aviso constructor', RED],
        ['sin tipo', GREEN],
      ]
    );
    const [success, error, info, warning, other, inherited] = looks.map((l) => l.icon);
    assert.equal(new Set([success, error, info]).size, 3, 'check, exclamation and information marks differ');
    for (const icon of [warning, other, inherited]) assert.equal(icon, error);
    await page.context().close();
  });

  it('keep their text as plain text', async () => {
    const page = await openPage();
    const result = await page.evaluate(() => {
      window.orbiaTest.showToast('<img src=x onerror="window.__pwned=1"><b>negrita</b>', 'error');
      const box = document.querySelector('#toast-container > div');
      return { text: box.textContent, elements: box.querySelectorAll('img,b').length };
    });
    assert.equal(result.text, '<img src=x onerror="window.__pwned=1"><b>negrita</b>');
    assert.equal(result.elements, 0);
    await page.context().close();
  });

  it('stand in a column, oldest on top, each leaving 3.3 s after it came', async () => {
    const page = await openPage({ clock: true });
    const texts = () => page.$$eval('#toast-container > div', (boxes) => boxes.map((b) => b.textContent));

    await page.evaluate(() => window.orbiaTest.showToast('uno'));
    await page.clock.runFor(1000);
    await page.evaluate(() => window.orbiaTest.showToast('dos', 'error'));
    await page.clock.runFor(1000);
    await page.evaluate(() => window.orbiaTest.showToast('tres', 'info'));
    await page.clock.runFor(50);

    assert.deepEqual(await texts(), ['uno', 'dos', 'tres']);
    const tops = await page.$$eval('#toast-container > div', (boxes) => boxes.map((b) => b.getBoundingClientRect().top));
    assert.ok(tops[0] < tops[1] && tops[1] < tops[2], `oldest on top: ${tops}`);
    // After its entrance frame every box is fully in place.
    const entered = await page.$$eval('#toast-container > div', (boxes) =>
      boxes.every((b) => b.classList.contains('opacity-100') && !b.classList.contains('-translate-y-4'))
    );
    assert.ok(entered);

    // t = 2050 ms after "uno". It leaves at 3300, "dos" at 4300, "tres" at 5300.
    await page.clock.runFor(1240); // 3290
    assert.deepEqual(await texts(), ['uno', 'dos', 'tres']);
    await page.clock.runFor(20); // 3310
    assert.deepEqual(await texts(), ['dos', 'tres']);
    await page.clock.runFor(980); // 4290
    assert.deepEqual(await texts(), ['dos', 'tres']);
    await page.clock.runFor(20); // 4310
    assert.deepEqual(await texts(), ['tres']);
    await page.clock.runFor(1000); // 5310
    assert.deepEqual(await texts(), []);
    await page.context().close();
  });

  it('fade and shrink during their last 300 ms', async () => {
    const page = await openPage({ clock: true });
    await page.evaluate(() => window.orbiaTest.showToast('uno'));
    await page.clock.runFor(3100);
    const classes = await page.$eval('#toast-container > div', (b) => [...b.classList]);
    assert.ok(classes.includes('opacity-0') && classes.includes('scale-95'), classes.join(' '));
    await page.context().close();
  });
});

describe('alert dialog', () => {
  const CASES = [
    // type, title, button colour
    ['success', '¡Éxito!', 'rgb(5, 150, 105)'],
    ['error', 'Error', 'rgb(220, 38, 38)'],
    ['info', 'Información', 'rgb(5, 150, 105)'],
    ['warning', 'Aviso', 'rgb(234, 179, 8)'],
    ['peligro', 'Información', 'rgb(5, 150, 105)'],
    ['constructor', 'Información', 'rgb(5, 150, 105)'],
    ['SUCCESS', 'Información', 'rgb(5, 150, 105)'],
    [undefined, 'Información', 'rgb(5, 150, 105)'],
  ];

  it('takes the look of its type, and of "info" for any other type', async () => {
    const page = await openPage();
    for (const [type, title, buttonBg] of CASES) {
      const seen = await page.evaluate((t) => {
        window.__settled = false;
        window.orbiaTest.showCustomAlert('<b>texto</b> del aviso', t).then(() => {
          window.__settled = true;
        });
        const ok = document.getElementById('custom-alert-ok-btn');
        return {
          title: document.getElementById('custom-alert-title').textContent,
          msg: document.getElementById('custom-alert-msg').textContent,
          bold: document.querySelectorAll('#custom-alert-msg b').length,
          button: getComputedStyle(ok).backgroundColor,
          icon: document.querySelectorAll('#custom-alert-icon svg').length,
        };
      }, type);
      assert.deepEqual(seen, { title, msg: '<b>texto</b> del aviso', bold: 0, button: buttonBg, icon: 1 }, `type ${type}`);
      assert.ok(await isShown(page, 'custom-alert-modal'));
      await page.click('#custom-alert-ok-btn');
      await page.waitForFunction(() => window.__settled === true);
      assert.equal(await isShown(page, 'custom-alert-modal'), false);
      // Off the button, so the next look is read without its hover colour.
      await page.mouse.move(1, 1);
      await page.waitForTimeout(200);
    }
    await page.context().close();
  });

  it('stays open on a backdrop click and on Escape; settles only on "Aceptar"', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.__settled = false;
      window.orbiaTest.showCustomAlert('hola', 'warning').then(() => {
        window.__settled = true;
      });
    });
    await page.mouse.click(5, 5);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(100);
    assert.ok(await isShown(page, 'custom-alert-modal'));
    assert.equal(await page.evaluate(() => window.__settled), false);
    await page.click('#custom-alert-ok-btn');
    await page.waitForFunction(() => window.__settled === true);
    await page.context().close();
  });
});

describe('confirmation dialog', () => {
  async function ask(page, title, message) {
    await page.evaluate(
      ([t, m]) => {
        window.__answers = window.__answers || [];
        window.orbiaTest.showConfirm(t, m, () => window.__answers.push(t));
      },
      [title, message]
    );
  }
  const answers = (page) => page.evaluate(() => window.__answers);
  const texts = (page) =>
    page.evaluate(() => [document.getElementById('confirm-title').textContent, document.getElementById('confirm-msg').textContent]);

  it('runs its callback once on "Proceder" and never on "Cancelar"', async () => {
    const page = await openPage();
    assert.deepEqual(await texts(page), ['Confirmar', '¿Estás seguro?']);
    await ask(page, 'Borrar', '<i>todo</i>');
    assert.deepEqual(await texts(page), ['Borrar', '<i>todo</i>']);
    await page.click('#confirm-ok-btn');
    assert.equal(await isShown(page, 'confirm-modal'), false);
    assert.deepEqual(await answers(page), ['Borrar']);

    await ask(page, 'Salir', 'seguro');
    await page.click('#confirm-cancel-btn');
    assert.equal(await isShown(page, 'confirm-modal'), false);
    // A handler left behind would fire on this later answer.
    await ask(page, 'Otra', 'vez');
    await page.click('#confirm-ok-btn');
    assert.deepEqual(await answers(page), ['Borrar', 'Otra']);
    await page.context().close();
  });

  it('a second request while one is open: only the later one is answered', async () => {
    const page = await openPage();
    await ask(page, 'Primera', 'uno');
    await ask(page, 'Segunda', 'dos');
    assert.deepEqual(await texts(page), ['Segunda', 'dos']);
    await page.click('#confirm-ok-btn');
    assert.deepEqual(await answers(page), ['Segunda']);

    await ask(page, 'Tercera', 'tres');
    await ask(page, 'Cuarta', 'cuatro');
    await page.click('#confirm-cancel-btn');
    await ask(page, 'Quinta', 'cinco');
    await page.click('#confirm-ok-btn');
    assert.deepEqual(await answers(page), ['Segunda', 'Quinta']);
    await page.context().close();
  });

  it('nothing but its buttons closes it; closeConfirm drops the request', async () => {
    const page = await openPage();
    await ask(page, 'Fija', 'texto');
    await page.mouse.click(5, 5);
    await page.keyboard.press('Escape');
    assert.ok(await isShown(page, 'confirm-modal'));
    await page.evaluate(() => window.orbiaTest.closeConfirm());
    assert.equal(await isShown(page, 'confirm-modal'), false);
    await ask(page, 'Nueva', 'texto');
    await page.click('#confirm-ok-btn');
    assert.deepEqual(await answers(page), ['Nueva']);
    await page.context().close();
  });
});

describe('lightbox', () => {
  const view = (page) =>
    page.evaluate(() => {
      const img = document.getElementById('lightbox-img');
      const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\) scale\(([\d.]+)\)/.exec(img.style.transform);
      return m ? { x: Number(m[1]), y: Number(m[2]), scale: Number(m[3]) } : null;
    });

  async function openImage(page) {
    await page.evaluate(() => window.orbiaTest.openLightbox('assets/orbiaapp.png'));
    await page.waitForFunction(() => document.getElementById('lightbox-img').complete);
    const box = await page.locator('#lightbox-img').boundingBox();
    const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(centre.x, centre.y);
    return centre;
  }

  // Real wheel input for the steps that matter; many steps in a row are
  // dispatched as wheel events on the image (real input takes ~0.4 s each).
  async function wheel(page, deltaY, times) {
    for (let i = 0; i < times; i += 1) await page.mouse.wheel(0, deltaY);
    await page.waitForTimeout(50);
  }
  const wheelMany = (page, deltaY, times) =>
    page.evaluate(
      ([dy, n]) => {
        const img = document.getElementById('lightbox-img');
        for (let i = 0; i < n; i += 1) {
          img.dispatchEvent(new WheelEvent('wheel', { deltaY: dy, bubbles: true, cancelable: true }));
        }
      },
      [deltaY, times]
    );

  it('zooms in 0.15 steps, clamped to 0.5 below', async () => {
    const page = await openPage();
    await openImage(page);
    assert.deepEqual(await view(page), { x: 0, y: 0, scale: 1 });
    await wheel(page, 100, 3);
    assert.equal((await view(page)).scale, 0.55);
    await wheel(page, 100, 1); // 0.4 is clamped
    assert.equal((await view(page)).scale, 0.5);
    await wheel(page, 100, 1);
    assert.equal((await view(page)).scale, 0.5);
    await page.mouse.wheel(100, 0); // sideways: no positive vertical delta, a step in
    await page.waitForTimeout(50);
    assert.equal((await view(page)).scale, 0.65);
    await page.context().close();
  });

  it('from 4.9 one step in gives 5 and stays there; the page never scrolls', async () => {
    const page = await openPage();
    await openImage(page);
    await wheelMany(page, -100, 25);
    await wheel(page, -100, 1); // 1 + 26 x 0.15
    assert.equal((await view(page)).scale, 4.9);
    await wheel(page, -100, 1);
    assert.equal((await view(page)).scale, 5);
    await wheel(page, -100, 1);
    assert.equal((await view(page)).scale, 5);
    await wheel(page, 100, 1);
    assert.equal((await view(page)).scale, 4.85);
    const scrolled = await page.evaluate(() => {
      const img = document.getElementById('lightbox-img');
      const event = new WheelEvent('wheel', { deltaY: 100, bubbles: true, cancelable: true });
      img.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(scrolled, true, 'the wheel step must not reach the page');
    assert.deepEqual(await page.evaluate(() => [window.scrollX, window.scrollY]), [0, 0]);
    await page.context().close();
  });

  it('pans with a press on the image; closing and reopening starts centred at scale 1', async () => {
    const page = await openPage();
    const centre = await openImage(page);
    await wheel(page, -100, 2);
    await page.mouse.down();
    await page.mouse.move(centre.x + 40, centre.y + 25, { steps: 4 });
    await page.mouse.move(centre.x + 60, centre.y - 10, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await view(page), { x: 60, y: -10, scale: 1.3 });
    // Moving without a press does not pan.
    await page.mouse.move(centre.x, centre.y, { steps: 3 });
    assert.deepEqual(await view(page), { x: 60, y: -10, scale: 1.3 });

    // Closed and reopened at once, the next image stands still at the
    // centre: it does not glide back from where the last one was left.
    const reopened = await page.evaluate(() => {
      window.orbiaTest.closeLightbox();
      window.orbiaTest.openLightbox('assets/logo-orbia.png');
      return getComputedStyle(document.getElementById('lightbox-img')).transform;
    });
    assert.equal(reopened, 'matrix(1, 0, 0, 1, 0, 0)');

    await page.click('#lightbox-close');
    assert.equal(await isShown(page, 'lightbox-modal'), false);
    assert.equal(await page.evaluate(() => document.getElementById('lightbox-img').getAttribute('src')), null);
    await openImage(page);
    assert.deepEqual(await view(page), { x: 0, y: 0, scale: 1 });
    await page.context().close();
  });

  it('closes on the area around the image, not on the image, not on Escape, not after a pan let go beside it', async () => {
    const page = await openPage();
    const centre = await openImage(page);
    await page.mouse.click(centre.x, centre.y);
    await page.keyboard.press('Escape');
    assert.ok(await isShown(page, 'lightbox-modal'));

    // A pan that starts on the image and ends beside it is still a pan.
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.move(8, 570, { steps: 5 });
    await page.mouse.up();
    assert.ok(await isShown(page, 'lightbox-modal'));

    await page.evaluate(() => window.orbiaTest.closeLightbox());
    await openImage(page);
    await page.mouse.click(8, 570); // beside the image, on the full-size stage
    assert.equal(await isShown(page, 'lightbox-modal'), false);
    await page.context().close();
  });
});
