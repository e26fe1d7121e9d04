// The screen position from the page, in a real Chromium with a recording
// stand-in for the host: the first-run question 2.3 s after load, the stored
// side sent again at every start, the question from the menu, and the drag
// region that a docked strip turns off.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildPage, launchBrowser, runClockUntil, runPastSplash, serveStatic } from '../lib/browser.mjs';
import { hostCalls, hostCallsSinceOpen, hostStandIn, seedStorage } from './window-standin.mjs';

// These pages run without a server: what they log for that is expected.
const NO_SERVER_NOISE = /Failed to load resource|ERR_UNSAFE_PORT|^Error fetching recordatorios:/;

const DOCK_KEY = 'orbia_posicion_pantalla';
const T0 = Date.UTC(2026, 2, 2, 8, 0, 0);

let browser;
let site;

before(async () => {
  const dir = await buildPage({ apiBase: 'http://127.0.0.1:9/orbia/api', realtimeUrl: 'http://127.0.0.1:9', shared: true });
  site = await serveStatic(dir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// Opens the page. With `paused`, the page's clock stands still from the
// start (page.clock.runFor moves it); otherwise it runs in real time, and
// page.clock.runFor jumps ahead. With `uncovered`, answers once the start-up
// cover is gone (it takes presses).
async function openPage({
  host = {},
  storage = {},
  paused = false,
  withoutSwal = false,
  brokenStorage = false,
  uncovered = false,
  registered = true,
} = {}) {
  const page = await browser.newPage({ registered });
  page.warnings = [];
  page.on('console', (msg) => {
    if (msg.type() === 'warning') page.warnings.push(msg.text());
  });
  if (host) await page.addInitScript(...hostStandIn(host));
  await page.addInitScript(...seedStorage(storage));
  if (brokenStorage) {
    await page.addInitScript(() => {
      for (const name of ['getItem', 'setItem', 'removeItem']) {
        Storage.prototype[name] = () => {
          throw new DOMException('storage disabled', 'SecurityError');
        };
      }
    });
  }
  if (withoutSwal) await page.route('**/vendor/sweetalert2.all.min.js', (route) => route.fulfill({ status: 404, body: '' }));
  await page.clock.install({ time: T0 });
  if (paused) await page.clock.pauseAt(T0 + 1000);
  await page.goto(site.url());
  await page.waitForFunction(() => typeof window.orbiaDockActivo === 'function');
  if (uncovered) await runPastSplash(page);
  return page;
}

// Moves the page's clock on to the first-start question.
const untilAsked = (page) =>
  runClockUntil(page, () => !!document.querySelector('.swal2-container .swal2-popup'), { what: 'the first-start question' });

const promptShown = (page) => page.evaluate(() => !!document.querySelector('.swal2-container .swal2-popup'));
const stored = (page) => page.evaluate((key) => localStorage.getItem(key), DOCK_KEY);
const docked = (page) => page.evaluate(() => window.orbiaDockActivo());
const dockCalls = async (page) => (await hostCalls(page, 'invoke:dock_window')).map((c) => c.args[0]);

async function answerPrompt(page, button) {
  await page.click(`.swal2-container button.${button}`);
  await page.waitForFunction(() => !document.querySelector('.swal2-container'));
}

// The page's clock runs again (the dialog library animates with timers).
async function resume(page) {
  await page.clock.resume();
}

describe('first start', () => {
  it('asks 2300 ms after load, then "Dejarlo flotante" stores "none", sends it and is never asked again', async () => {
    const page = await openPage({ paused: true });
    await page.clock.runFor(2299);
    assert.equal(await promptShown(page), false, 'not before 2.3 s');
    await page.clock.runFor(1);
    assert.equal(await promptShown(page), true, 'at 2.3 s');
    await resume(page);

    const content = await page.evaluate(() => {
      const popup = document.querySelector('.swal2-popup');
      return {
        title: popup.querySelector('.swal2-title').textContent,
        paragraphs: [...popup.querySelectorAll('.swal2-html-container p')].map((p) => [p.textContent, getComputedStyle(p).fontWeight]),
        buttons: [...popup.querySelectorAll('.swal2-actions button')]
          .filter((b) => getComputedStyle(b).display !== 'none')
          .map((b) => b.textContent),
        stacked: (() => {
          const boxes = [...popup.querySelectorAll('.swal2-actions button')].map((b) => b.getBoundingClientRect());
          const actions = popup.querySelector('.swal2-actions').getBoundingClientRect();
          return (
            boxes.every((b) => Math.abs(b.width - actions.width) < 1) && boxes[0].bottom <= boxes[1].top && boxes[1].bottom <= boxes[2].top
          );
        })(),
        // Untransformed (the dialog pops in with a scale animation), against
        // the room its layer gives it (the layer takes the card's shape).
        widthShare: (() => {
          const layer = popup.closest('.swal2-container');
          const style = getComputedStyle(layer);
          return popup.offsetWidth / (layer.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight));
        })(),
      };
    });
    assert.equal(content.title, '¿Dónde quieres el programa?');
    assert.deepEqual(
      content.paragraphs.map(([t]) => t),
      [
        'Puedes acomodarlo a un lado de tu pantalla: tus otras ventanas se harán un poco más angostas para no taparlo, como si tuvieras dos pantallas.',
        'También puedes dejarlo flotante como siempre.',
        'Puedes cambiarlo cuando quieras desde el menú.',
      ]
    );
    assert.ok(Number(content.paragraphs[2][1]) >= 700, 'the last line is bold');
    assert.ok(Number(content.paragraphs[0][1]) < 700);
    assert.deepEqual(content.buttons, ['Acomodar a la derecha', 'Acomodar a la izquierda', 'Dejarlo flotante']);
    assert.ok(content.stacked, 'full-width buttons in one column');
    assert.ok(Math.abs(content.widthShare - 0.92) < 0.01, `width share ${content.widthShare}`);

    // Neither a click beside the dialog nor Escape ends it.
    await page.mouse.click(20, 300);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(400);
    assert.equal(await promptShown(page), true);
    assert.deepEqual(await dockCalls(page), []);

    await answerPrompt(page, 'swal2-cancel');
    await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'invoke:dock_window'));
    assert.deepEqual(await dockCalls(page), [{ edge: 'none' }]);
    assert.equal(await stored(page), 'none');
    assert.equal(await docked(page), false);

    // The next start: nothing is sent, nothing is asked.
    await page.reload();
    await page.waitForFunction(() => typeof window.orbiaDockActivo === 'function');
    await page.clock.runFor(3500);
    assert.equal(await promptShown(page), false);
    assert.deepEqual(await dockCalls(page), []);
    assert.equal((await hostCallsSinceOpen(page)).filter((c) => c.name === 'invoke:dock_window').length, 1);
    await page.context().close();
  });

  it('an unregistered workstation is asked its name first, alone, and where to go once it restarted', async () => {
    const page = await openPage({ paused: true, registered: false });
    await page.clock.runFor(1500);
    assert.equal(await page.isVisible('#register-device-modal'), true, 'the name at 1.5 s');
    await page.clock.runFor(10000);
    assert.equal(await promptShown(page), false, 'no second dialog over the registration');
    await resume(page);

    await page.fill('#reg-device-name', 'Caja Dos');
    const reloaded = page.waitForEvent('load');
    await page.click('#register-device-submit');
    await reloaded;
    await page.waitForFunction(() => typeof window.orbiaDockActivo === 'function');
    await untilAsked(page);
    assert.equal(await page.isHidden('#register-device-modal'), true);
    await page.context().close();
  });

  it("an answer takes the dialog's layer away at once, without waiting for an animation", async () => {
    const page = await openPage();
    await untilAsked(page);
    await page.waitForTimeout(400);
    const left = await page.evaluate(() => {
      document.querySelector('.swal2-container .swal2-deny').click();
      return document.querySelectorAll('.swal2-container').length;
    });
    assert.equal(left, 0);
    await page.context().close();
  });

  for (const [button, side, dockMode] of [
    ['swal2-confirm', 'right', true],
    ['swal2-deny', 'left', true],
    ['swal2-cancel', 'none', false],
  ]) {
    it(`the answer "${side}" is stored, sent as dock_window and sets dock mode ${dockMode}`, async () => {
      const page = await openPage();
      await untilAsked(page);
      await answerPrompt(page, button);
      await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'invoke:dock_window'));
      assert.deepEqual(await dockCalls(page), [{ edge: side }]);
      assert.equal(await stored(page), side);
      assert.equal(await docked(page), dockMode);
      await page.context().close();
    });
  }

  it('without the dialog library nothing is asked or stored, and the next start asks again', async () => {
    const page = await openPage({ paused: true, withoutSwal: true });
    await page.clock.runFor(5000);
    await resume(page);
    assert.equal(await promptShown(page), false);
    assert.equal(await stored(page), null);
    assert.deepEqual(await dockCalls(page), []);
    // The menu entry does nothing either, and nothing breaks.
    await page.click('#settings-btn');
    await page.click('#btn-posicion-pantalla');
    assert.equal(await promptShown(page), false);
    assert.deepEqual(
      page.consoleErrors.filter((e) => !NO_SERVER_NOISE.test(e)),
      []
    );

    await page.unroute('**/vendor/sweetalert2.all.min.js');
    await page.reload();
    await untilAsked(page);
    await page.context().close();
  });

  it('with page storage refused the choice still docks and holds for this run', async () => {
    const page = await openPage({ brokenStorage: true, registered: false });
    // Without storage the name cannot be kept: the question follows it.
    await page.waitForSelector('#register-device-modal:not(.hidden)');
    await page.fill('#reg-device-name', 'Caja Tres');
    await page.click('#register-device-submit');
    await untilAsked(page);
    await answerPrompt(page, 'swal2-confirm');
    await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'invoke:dock_window'));
    assert.deepEqual(await dockCalls(page), [{ edge: 'right' }]);
    assert.equal(await docked(page), true);
    assert.deepEqual(
      page.consoleErrors.filter((e) => !NO_SERVER_NOISE.test(e)),
      []
    );
    await page.context().close();
  });

  it('a refused dock_window is logged as "dock_window:" and the choice stays stored', async () => {
    const page = await openPage({ host: { answers: { 'invoke:dock_window': 'reject' } } });
    await untilAsked(page);
    await answerPrompt(page, 'swal2-deny');
    await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'invoke:dock_window'));
    await page.waitForTimeout(100);
    assert.ok(
      page.warnings.some((w) => w.startsWith('dock_window:')),
      page.warnings.join('\n')
    );
    assert.equal(await stored(page), 'left');
    assert.equal(await docked(page), true);
    await page.context().close();
  });
});

describe('a stored side at start', () => {
  for (const [side, sent, dockMode] of [
    ['right', [{ edge: 'right' }], true],
    ['left', [{ edge: 'left' }], true],
    ['none', [], false],
  ]) {
    it(`"${side}": ${sent.length ? 'dock_window is sent at once, on every start' : 'nothing is sent'}, and no question`, async () => {
      const page = await openPage({ storage: { [DOCK_KEY]: side }, paused: true });
      assert.deepEqual(await dockCalls(page), sent, 'at once');
      assert.equal(await docked(page), dockMode);
      await page.clock.runFor(10000);
      assert.equal(await promptShown(page), false);
      await resume(page);
      await page.reload();
      await page.waitForFunction(() => typeof window.orbiaDockActivo === 'function');
      assert.deepEqual(await dockCalls(page), sent, 'again after a restart');
      await page.context().close();
    });
  }

  it('without a host nothing is sent or asked, but the side still sets dock mode', async () => {
    const page = await openPage({ host: null, storage: { [DOCK_KEY]: 'right' }, paused: true });
    await page.clock.runFor(5000);
    assert.equal(await promptShown(page), false);
    assert.equal(await docked(page), true);
    await page.context().close();
  });
});

describe('the menu entry "Posición en pantalla"', () => {
  it('closes the menu and asks at any time; a docked strip chosen floating drags again', async () => {
    const page = await openPage({ storage: { [DOCK_KEY]: 'right' }, uncovered: true });
    await page.click('#settings-btn');
    await page.click('#btn-posicion-pantalla');
    await page.waitForSelector('.swal2-popup');
    assert.equal(await page.evaluate(() => document.getElementById('settings-dropdown').classList.contains('hidden')), true);
    await answerPrompt(page, 'swal2-cancel');
    await page.waitForFunction(() => window.hostCalls.filter((c) => c.name === 'invoke:dock_window').length === 2);
    assert.deepEqual(await dockCalls(page), [{ edge: 'right' }, { edge: 'none' }]);
    assert.equal(await stored(page), 'none');
    assert.equal(await docked(page), false);
    const box = await page.locator('#drag-region').boundingBox();
    await page.mouse.move(box.x + 120, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await hostCalls(page, 'window.startDragging')).length, 1);
    await page.context().close();
  });

  it('works without a host: the choice is stored for the next start', async () => {
    const page = await openPage({ host: null });
    await page.click('#settings-btn');
    await page.click('#btn-posicion-pantalla');
    await page.waitForSelector('.swal2-popup');
    await answerPrompt(page, 'swal2-deny');
    await page.waitForFunction((key) => localStorage.getItem(key) === 'left', DOCK_KEY);
    assert.equal(await docked(page), true);
    await page.context().close();
  });
});

describe('the drag region', () => {
  // [what, stored side, presses in order (buttons held down together), drags expected]
  const CASES = [
    ['the primary button alone', 'none', ['left'], 1],
    ['the right button', 'none', ['right'], 0],
    ['the middle button', 'none', ['middle'], 0],
    ['the right button held, then the primary', 'none', ['right', 'left'], 0],
    ['the primary button while docked right', 'right', ['left'], 0],
    ['the primary button while docked left', 'left', ['left'], 0],
  ];
  for (const [what, side, presses, drags] of CASES) {
    it(`${what}: ${drags ? 'starts a window drag' : 'no drag'}`, async () => {
      const page = await openPage({ storage: { [DOCK_KEY]: side }, uncovered: true });
      // Over the title text, which lets presses through to the region.
      const title = await page.locator('#drag-region span').boundingBox();
      const at = [title.x + title.width / 2, title.y + title.height / 2];
      assert.ok(
        await page.evaluate(([x, y]) => document.getElementById('drag-region').contains(document.elementFromPoint(x, y)), at),
        'the press lands in the region'
      );
      await page.mouse.move(...at);
      for (const button of presses) await page.mouse.down({ button });
      for (const button of [...presses].reverse()) await page.mouse.up({ button });
      await page.waitForTimeout(50);
      assert.equal((await hostCalls(page, 'window.startDragging')).length, drags);
      await page.context().close();
    });
  }
});
