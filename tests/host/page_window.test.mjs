// The page's window behaviour inside the real host (Xvfb + openbox +
// xcompmgr): the first-start question docks the real window as a strip, the
// title bar leaves a strip alone but moves a floating window, the stored side
// docks again when the page starts again, and a second start of the program
// shows the already-running notice, whose dimmed layer leaves the window's
// transparent margin alone.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BUILD_DIR } from '../lib/deps.mjs';
import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { hostEnv, launchHost, runProgram } from '../lib/host.mjs';

const WIDTH = 1280;
const HEIGHT = 800;
const STRIP = 330;
const SHOTS = path.join(BUILD_DIR, 'tests', 'host');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function workArea(desktop) {
  const out = await x11(desktop, 'xprop', ['-root', '_NET_WORKAREA']);
  return out.split('=')[1].split(',').slice(0, 4).map(Number);
}

// [left, top, right, bottom] of a window (it has no frame).
async function rect(desktop, id) {
  const info = await x11(desktop, 'xwininfo', ['-id', id]);
  const num = (re) => Number(re.exec(info)[1]);
  const x = num(/Absolute upper-left X:\s+(-?\d+)/);
  const y = num(/Absolute upper-left Y:\s+(-?\d+)/);
  return [x, y, x + num(/Width:\s+(\d+)/), y + num(/Height:\s+(\d+)/)];
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function settlesTo(read, expected, what, timeoutMs = 5000) {
  let last;
  try {
    await waitUntil(async () => same((last = await read()), expected), { timeoutMs, intervalMs: 50, what });
  } catch (err) {
    assert.deepEqual(last, expected, `${what}: ${err.message}`);
  }
}

// A real click (X pointer) on the centre of the element matching `selector`.
async function click(desktop, host, selector) {
  const box = await host.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  }, selector);
  const [x, y] = await rect(desktop, host.windowId);
  await x11(desktop, 'xdotool', ['mousemove', '--sync', String(Math.round(x + box[0])), String(Math.round(y + box[1])), 'click', '1']);
}

// Presses the primary button on the title, moves the pointer by (-80, 40)
// in steps and releases; answers the window's rectangle before the release.
async function dragTitle(desktop, host) {
  const title = await host.evaluate(() => {
    const r = document.querySelector('#drag-region span').getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  });
  const [x, y] = await rect(desktop, host.windowId);
  await x11(desktop, 'xdotool', ['mousemove', '--sync', String(x + title[0]), String(y + title[1]), 'mousedown', '1']);
  try {
    await sleep(300);
    for (const step of [20, 40, 60, 80]) {
      await x11(desktop, 'xdotool', ['mousemove', '--sync', String(x + title[0] - step), String(y + title[1] + step / 2)]);
      await sleep(50);
    }
    await sleep(200);
    return await rect(desktop, host.windowId);
  } finally {
    await x11(desktop, 'xdotool', ['mouseup', '1']);
  }
}

// [r, g, b] in 0..255 (ImageMagick's %[pixel:p] names exact colours, e.g.
// "white", instead of giving numbers).
async function pixel(desktop, file, x, y) {
  const out = await x11(desktop, 'convert', [
    file,
    '-crop',
    `1x1+${x}+${y}`,
    '+repage',
    '-format',
    '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]',
    'info:-',
  ]);
  const rgb = out.trim().split(',').map(Number);
  if (rgb.length !== 3 || rgb.some((v) => !Number.isFinite(v))) throw new Error(`unreadable pixel at ${x},${y}: ${out}`);
  return rgb;
}

const IDENTITY = {
  orbia_device_id: '6f1c2a4e-3b5d-4e7f-8a9b-0c1d2e3f4a5b',
  orbia_pc_id: '6f1c2a4e-3b5d-4e7f-8a9b-0c1d2e3f4a5b',
  orbia_device_name: 'Puesto Ventana',
  orbia_user_name: 'Puesto Ventana',
  orbia_user_code: 'PuestoVentana24680',
};

const promptShown = (host) => host.evaluate(() => !!document.querySelector('.swal2-container .swal2-popup'));
const noticeShown = (host) => host.evaluate(() => !document.getElementById('already-running-modal').classList.contains('hidden'));

describe("the page's window behaviour in the real host", () => {
  let desktop;
  let host;

  before(async () => {
    desktop = await startDesktop({ width: WIDTH, height: HEIGHT });
    host = await launchHost(desktop);
  });

  after(async () => {
    await host?.stop();
    await desktop?.stop();
  });

  test('first start: the name first, then the question comes by itself and "Acomodar a la derecha" docks the window as a strip', async () => {
    // The registration comes alone; once the name is kept (here without a
    // server to send it to) the page starts again and asks where to go.
    await waitUntil(() => host.evaluate(() => !document.getElementById('register-device-modal').classList.contains('hidden')), {
      timeoutMs: 20000,
      what: 'the registration',
    });
    assert.equal(await promptShown(host), false, 'no question over the registration');
    await host.evaluate(() => {
      document.getElementById('reg-device-name').value = 'Puesto Franja';
      document.getElementById('register-device-submit').click();
    });
    // Read only once the page has started again (it may be going meanwhile).
    await waitUntil(
      () =>
        host
          .evaluate(
            () => !!document.querySelector('.swal2-container .swal2-popup') && localStorage.getItem('orbia_user_name') === 'Puesto Franja'
          )
          .catch(() => false),
      { timeoutMs: 20000, what: 'the position question after the registration' }
    );
    await sleep(500); // past its pop-in
    await click(desktop, host, '.swal2-confirm');
    await settlesTo(() => rect(desktop, host.windowId), [WIDTH - STRIP, 0, WIDTH, HEIGHT], 'the strip');
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH - STRIP, HEIGHT], 'the work area');
    assert.equal(await host.evaluate(() => localStorage.getItem('orbia_posicion_pantalla')), 'right');
    assert.equal(await host.evaluate(() => window.orbiaDockActivo()), true);
  });

  test('the title bar does not move the strip', async () => {
    const during = await dragTitle(desktop, host);
    assert.deepEqual(during, [WIDTH - STRIP, 0, WIDTH, HEIGHT]);
  });

  test('when the page starts again the stored side docks the window again, without a question', async () => {
    assert.equal(await host.evaluate(() => window.orbiaHost.invoke('undock_window')), null);
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH, HEIGHT], 'the full work area');
    // Registered from now on, so the registration question (shown 1.5 s
    // after a start without an identity) stays out of the later menu clicks.
    await host.evaluate((identity) => {
      for (const [key, value] of Object.entries(identity)) localStorage.setItem(key, value);
      setTimeout(() => window.location.reload(), 0);
      return null;
    }, IDENTITY);
    await sleep(500);
    await waitUntil(
      () => host.evaluate(() => document.readyState === 'complete' && typeof window.orbiaDockActivo === 'function').catch(() => false),
      { timeoutMs: 20000, what: 'the page started again' }
    );
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH - STRIP, HEIGHT], 'the work area after the restart');
    await sleep(3000); // past the first-start delay
    assert.equal(await promptShown(host), false);
  });

  test('a second start shows the already-running notice; its layer dims the card only', async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    const shoot = async (name) => {
      const file = path.join(SHOTS, `page-window-${name}.png`);
      await x11(desktop, 'import', ['-window', 'root', file]);
      return file;
    };
    const [x, y] = await rect(desktop, host.windowId);
    // In the margin around the rounded card (the desktop, under the card's
    // soft shadow), and inside the card beside where the notice will be.
    const MARGIN = [
      [3, 290],
      [165, 3],
      [2, 2],
      [10, 10],
    ];
    const INSIDE = [20, 120];
    const grey = async (file, [dx, dy]) => {
      const [r, g, b] = await pixel(desktop, file, x + dx, y + dy);
      return (r + g + b) / 3;
    };
    // The baseline is a shot where the card has replaced the desktop under
    // it: a busy machine can show the window before the web view paints.
    const away = x > 100 ? [5 - x, 5 - y] : [WIDTH - 5 - x, 5 - y];
    let plain;
    await waitUntil(
      async () => {
        plain = await shoot('before-notice');
        return Math.abs((await grey(plain, INSIDE)) - (await grey(plain, away))) > 40;
      },
      { timeoutMs: 60000, intervalMs: 250, what: 'the card painted on screen' }
    );

    const second = await runProgram(hostEnv(desktop, host.home));
    assert.equal(second.code, 0, second.output);
    await waitUntil(() => noticeShown(host), { timeoutMs: 30000, what: 'the already-running notice' });
    // Screenshots until the card shows dimmed: the web view may take a while
    // to paint (see host_window.test.mjs).
    const inside = await grey(plain, INSIDE);
    let noticed;
    await waitUntil(
      async () => {
        noticed = await shoot('already-running');
        return (await grey(noticed, INSIDE)) < inside * 0.7;
      },
      { timeoutMs: 60000, intervalMs: 250, what: 'the card dimmed on screen' }
    );

    // A dimmed sheet over the margin would take 60 % of its light away.
    for (const point of MARGIN) {
      const [before, after] = [await grey(plain, point), await grey(noticed, point)];
      assert.ok(after > before * 0.85, `margin pixel ${point}: ${before} -> ${after}`);
    }

    await click(desktop, host, '#btn-dismiss-already-running');
    await waitUntil(async () => !(await noticeShown(host)), { timeoutMs: 30000, what: 'the notice hidden' });
  });

  test('"Dejarlo flotante" from the menu releases the strip, and then the title bar moves the window', async () => {
    await click(desktop, host, '#settings-btn');
    await click(desktop, host, '#btn-posicion-pantalla');
    await waitUntil(() => promptShown(host), { timeoutMs: 30000, what: 'the position question' });
    await sleep(500);
    await click(desktop, host, '.swal2-cancel');
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH, HEIGHT], 'the full work area');
    // Floating 10 px inside the work area's top right corner.
    const floating = [WIDTH - STRIP - 10, 10, WIDTH - 10, 10 + 580];
    await settlesTo(() => rect(desktop, host.windowId), floating, 'the floating window');
    await dragTitle(desktop, host);
    await settlesTo(
      () => rect(desktop, host.windowId),
      [floating[0] - 80, floating[1] + 40, floating[2] - 80, floating[3] + 40],
      'the window dragged by (-80, 40)'
    );
  });
});
