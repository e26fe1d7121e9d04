// The real program docked as a strip on a test desktop (Xvfb + openbox): the
// window manager's work area loses the strip, maximized windows end at it,
// the watchdog puts a dragged strip back, and the reservation goes with an
// undock or with the window.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost } from '../lib/host.mjs';

const WIDTH = 1280;
const HEIGHT = 800;
const STRIP = 330; // logical width at scale 1

async function workArea(desktop) {
  const out = await x11(desktop, 'xprop', ['-root', '_NET_WORKAREA']);
  return out
    .split('=')[1]
    .split(',')
    .slice(0, 4)
    .map((n) => Number(n));
}

// The outer rectangle (frame included) of a window: [left, top, right, bottom].
async function outerRect(desktop, id) {
  const info = await x11(desktop, 'xwininfo', ['-id', id]);
  const num = (re) => Number(re.exec(info)[1]);
  const x = num(/Absolute upper-left X:\s+(-?\d+)/);
  const y = num(/Absolute upper-left Y:\s+(-?\d+)/);
  const w = num(/Width:\s+(\d+)/);
  const h = num(/Height:\s+(\d+)/);
  let [l, r, t, b] = [0, 0, 0, 0];
  const extents = await x11(desktop, 'xprop', ['-id', id, '_NET_FRAME_EXTENTS']);
  const m = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(extents);
  if (m) [l, r, t, b] = m.slice(1).map(Number);
  return [x - l, y - t, x + w + r, y + h + b];
}

async function strut(desktop, id) {
  const out = await x11(desktop, 'xprop', ['-id', id, '_NET_WM_STRUT_PARTIAL']);
  return /not found/.test(out)
    ? null
    : out
        .split('=')[1]
        .split(',')
        .map((n) => Number(n));
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Every position and size the window manager gives a window from now on, as
// [left, top, right, bottom] of the window itself: a change that is undone
// again before anyone could poll for it still shows here. (Only the window
// manager's own notices carry the position on the screen; the others only the
// size.)
async function watchGeometry(desktop, id) {
  const spy = spawn('stdbuf', ['-oL', 'xev', '-id', id, '-event', 'structure', '-event', 'property'], {
    env: { ...process.env, ...desktop.env },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const seen = [];
  let listening = false;
  let text = '';
  spy.stdout.on('data', (d) => {
    text += d;
    let end;
    while ((end = text.indexOf('\n\n')) >= 0) {
      const event = text.slice(0, end);
      text = text.slice(end + 2);
      if (/^PropertyNotify[^]*ORBIA_TEST_MARK/.test(event)) listening = true;
      const m = /^ConfigureNotify[^]*?synthetic (\w+)[^]*?\((-?\d+),(-?\d+)\), width (\d+), height (\d+)/.exec(event);
      if (m) {
        const [x, y, w, h] = m.slice(2, 6).map(Number);
        seen.push({ onScreen: m[1] === 'YES', rect: [x, y, x + w, y + h], size: [w, h] });
      }
    }
  });
  // A property change of our own, heard by the spy, shows it is listening.
  await waitUntil(
    async () => {
      await x11(desktop, 'xprop', ['-id', id, '-f', 'ORBIA_TEST_MARK', '8s', '-set', 'ORBIA_TEST_MARK', 'x']);
      return listening;
    },
    { timeoutMs: 5000, intervalMs: 200, what: 'the window spy' }
  ).catch((err) => {
    spy.kill();
    throw err;
  });
  return {
    seen,
    // Whether the window was ever placed or sized other than `rect`.
    leftRect: (rect) => seen.some((e) => (e.onScreen && !same(e.rect, rect)) || !same(e.size, [rect[2] - rect[0], rect[3] - rect[1]])),
    stop: () => spy.kill(),
  };
}

async function settlesTo(read, expected, what, timeoutMs = 3000) {
  let last;
  try {
    await waitUntil(async () => same((last = await read()), expected), { timeoutMs, intervalMs: 50, what });
  } catch (err) {
    assert.deepEqual(last, expected, `${what}: ${err.message}`);
  }
}

describe('the docked strip', () => {
  let desktop;
  let host;
  let other;
  let otherId;

  before(async () => {
    desktop = await startDesktop({ width: WIDTH, height: HEIGHT, compositor: false });
    host = await launchHost(desktop);
    // Another program's window, maximized before any strip exists.
    other = spawn('xmessage', ['-name', 'otra-ventana', '-geometry', '300x200+100+100', 'otra ventana'], {
      env: { ...process.env, ...desktop.env },
      stdio: 'ignore',
    });
    otherId = await waitUntil(
      async () => {
        try {
          // xmessage sets no _NET_WM_PID; its instance name finds it.
          return (await x11(desktop, 'xdotool', ['search', '--onlyvisible', '--classname', 'otra-ventana'])).trim().split(/\s+/)[0];
        } catch {
          return null;
        }
      },
      { timeoutMs: 10000, what: 'the other window' }
    );
    await x11(desktop, 'wmctrl', ['-i', '-r', otherId, '-b', 'add,maximized_vert,maximized_horz']);
    await settlesTo(() => outerRect(desktop, otherId).then((r) => r[2]), WIDTH, 'the other window maximized');
  });

  after(async () => {
    other?.kill();
    await host?.stop();
    await desktop?.stop();
  });

  const dock = (edge) => host.evaluate((e) => window.orbiaHost.invoke('dock_window', { edge: e }), edge);

  test('docked right, the strip reserves its width and maximized windows end at it', async () => {
    assert.equal(await dock('right'), null);
    await settlesTo(() => outerRect(desktop, host.windowId), [WIDTH - STRIP, 0, WIDTH, HEIGHT], 'the strip');
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH - STRIP, HEIGHT], 'the work area');
    await settlesTo(() => outerRect(desktop, otherId).then((r) => r[2]), WIDTH - STRIP, "the maximized window's right edge");
    // Docking the same side again changes nothing.
    assert.equal(await dock('right'), null);
    assert.deepEqual(await workArea(desktop), [0, 0, WIDTH - STRIP, HEIGHT]);
  });

  test('a dragged or resized strip is put back by the watchdog', async () => {
    const docked = [WIDTH - STRIP, 0, WIDTH, HEIGHT];
    for (const [tool, args] of [
      ['windowmove', ['200', '150']],
      ['windowsize', ['500', '300']],
    ]) {
      const geometry = await watchGeometry(desktop, host.windowId);
      try {
        await x11(desktop, 'xdotool', [tool, host.windowId, ...args]);
        // The change really happened (the watchdog may undo it before a poll
        // of the window would see it)...
        await waitUntil(() => geometry.leftRect(docked), { timeoutMs: 30000, what: `the ${tool} to take effect` });
        const moved = Date.now();
        // ...and is undone.
        await settlesTo(() => outerRect(desktop, host.windowId), docked, `the strip after ${tool}`, 5000);
        console.log(`${tool}: back on the strip after ${Date.now() - moved} ms`);
      } finally {
        geometry.stop();
      }
    }
  });

  test('docking left moves the reservation to the left edge', async () => {
    await dock('left');
    await settlesTo(() => outerRect(desktop, host.windowId), [0, 0, STRIP, HEIGHT], 'the left strip');
    await settlesTo(() => workArea(desktop), [STRIP, 0, WIDTH - STRIP, HEIGHT], 'the work area');
    assert.equal((await strut(desktop, host.windowId))[0], STRIP);
  });

  test('"Left" capitalised releases the dock and the window floats 10 px inside the work area', async () => {
    await dock('Left');
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH, HEIGHT], 'the full work area');
    assert.equal(await strut(desktop, host.windowId), null);
    // It was on the left half: 10 px from the work area's left and top edges.
    await settlesTo(() => outerRect(desktop, host.windowId), [10, 10, 10 + STRIP, 10 + 580], 'the floating window');
    await settlesTo(() => outerRect(desktop, otherId).then((r) => r[2]), WIDTH, 'the maximized window widened');
    // "none" while undocked: nothing moves.
    await dock('none');
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await outerRect(desktop, host.windowId), [10, 10, 10 + STRIP, 10 + 580]);
  });

  test('docked right then "none": floating 10 px from the work area\'s top and right edges', async () => {
    await dock('right');
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH - STRIP, HEIGHT], 'the work area');
    await dock('none');
    await settlesTo(() => outerRect(desktop, host.windowId), [WIDTH - STRIP - 10, 10, WIDTH - 10, 10 + 580], 'the floating window');
  });

  test('undock leaves the window where it is and gives the space back', async () => {
    await dock('right');
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH - STRIP, HEIGHT], 'the work area');
    assert.equal(await host.evaluate(() => window.orbiaHost.invoke('undock_window')), null);
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH, HEIGHT], 'the full work area');
    await new Promise((r) => setTimeout(r, 1700)); // past a watchdog round
    assert.deepEqual(await outerRect(desktop, host.windowId), [WIDTH - STRIP, 0, WIDTH, HEIGHT]);
  });

  test('closing the window through the page removes the reservation', async () => {
    await dock('right');
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH - STRIP, HEIGHT], 'the work area');
    await host
      .evaluate(() => {
        window.orbiaHost.window.close();
        return null;
      })
      .catch(() => {});
    const { code } = await host.exited;
    assert.equal(code, 0);
    await settlesTo(() => workArea(desktop), [0, 0, WIDTH, HEIGHT], 'the full work area');
    await settlesTo(() => outerRect(desktop, otherId).then((r) => r[2]), WIDTH, 'the maximized window widened');
  });
});

describe('with two virtual desktops', () => {
  let desktop;
  let host;

  before(async () => {
    desktop = await startDesktop({ width: WIDTH, height: HEIGHT, compositor: false });
    // Asked until it holds: a window manager still starting may set its own number afterwards.
    await waitUntil(
      async () => {
        await x11(desktop, 'wmctrl', ['-n', '2']);
        return (await x11(desktop, 'xprop', ['-root', '_NET_NUMBER_OF_DESKTOPS'])).trim().endsWith('= 2');
      },
      { timeoutMs: 10000, intervalMs: 200, what: 'two desktops' }
    );
    host = await launchHost(desktop);
  });

  after(async () => {
    await host?.stop();
    await desktop?.stop();
  });

  // The work area of each desktop: [x, y, width, height] per desktop.
  const workAreas = async () => {
    const all = (await x11(desktop, 'xprop', ['-root', '_NET_WORKAREA'])).split('=')[1].split(',').map(Number);
    return [all.slice(0, 4), all.slice(4, 8)];
  };
  const mapState = async () => /Map State: (\w+)/.exec(await x11(desktop, 'xwininfo', ['-id', host.windowId]))[1];

  test('the widget is on every desktop and its strip is reserved on each', async () => {
    assert.equal(await host.evaluate(() => window.orbiaHost.invoke('dock_window', { edge: 'right' })), null);
    const reserved = [0, 0, WIDTH - STRIP, HEIGHT];
    await settlesTo(workAreas, [reserved, reserved], "both desktops' work areas");
    for (const shown of ['1', '0']) {
      await x11(desktop, 'wmctrl', ['-s', shown]);
      await settlesTo(
        () => x11(desktop, 'xprop', ['-root', '_NET_CURRENT_DESKTOP']).then((o) => o.trim().split('= ')[1]),
        shown,
        `desktop ${shown} shown`
      );
      await settlesTo(mapState, 'IsViewable', `the widget on desktop ${shown}`);
      await settlesTo(() => outerRect(desktop, host.windowId), [WIDTH - STRIP, 0, WIDTH, HEIGHT], `the strip on desktop ${shown}`);
      assert.deepEqual(await workAreas(), [reserved, reserved]);
    }
    assert.match(await x11(desktop, 'xprop', ['-id', host.windowId, '_NET_WM_DESKTOP']), /= 4294967295$/m);
  });
});
