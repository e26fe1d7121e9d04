// The real host under Xvfb + openbox: its window, the single instance, close
// requests, the watchdog, and the ways the program ends.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BUILD_DIR, VERSION } from '../lib/deps.mjs';
import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { HOST_BINARY, hostEnv, launchHost, runProgram } from '../lib/host.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SCREENSHOT = path.join(BUILD_DIR, 'tests', 'host', 'widget.png');

// A loopback receiver for events the page reports; it still hears about an
// event when the page is gone right after.
async function startBeaconServer() {
  const heard = [];
  const server = http.createServer((req, res) => {
    heard.push(decodeURIComponent(new URL(req.url, 'http://x').pathname.slice(1)));
    res.writeHead(204, { 'access-control-allow-origin': '*' });
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { heard, url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// Records both host events in the page and reports them to the beacon.
async function recordHostEvents(host, beaconUrl) {
  await host.evaluate(async (url) => {
    window.__hostEvents = [];
    for (const name of ['show-exit-modal', 'single-instance-opened']) {
      await window.orbiaHost.listen(name, (payload) => {
        window.__hostEvents.push({ name, payload });
        fetch(url + name, { keepalive: true }).catch(() => {});
      });
    }
  }, beaconUrl);
}

const hostEvents = (host) => host.evaluate(() => window.__hostEvents.map((e) => e.name));

async function windowProps(desktop, id) {
  return x11(desktop, 'xprop', ['-id', id]);
}

async function mapState(desktop, id) {
  return /Map State: (\w+)/.exec(await x11(desktop, 'xwininfo', ['-id', id]))[1];
}

// The window's position on the screen (its own top-left corner).
async function position(desktop, id) {
  const info = await x11(desktop, 'xwininfo', ['-id', id]);
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}

async function activeWindow(desktop) {
  const out = await x11(desktop, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  const m = /(0x[0-9a-f]+)/.exec(out);
  return m ? Number.parseInt(m[1], 16) : 0;
}

// The colour of one screen pixel, as ImageMagick prints it.
async function pixel(desktop, file, x, y) {
  const out = await x11(desktop, 'convert', [file, '-crop', `1x1+${x}+${y}`, '+repage', '-format', '%[pixel:p]', 'info:-']);
  return out.trim();
}

describe('the widget window', () => {
  let desktop;
  let host;
  let beacon;

  before(async () => {
    desktop = await startDesktop();
    beacon = await startBeaconServer();
    host = await launchHost(desktop);
    await recordHostEvents(host, beacon.url);
  });

  after(async () => {
    await host?.stop();
    beacon?.close();
    await desktop?.stop();
  });

  test('is frameless, transparent, on top, off the taskbar, 330 x 580 with a 320 x 550 minimum', async () => {
    const props = await windowProps(desktop, host.windowId);
    assert.match(props, /WM_NAME\(\w+\) = "ORBIA Rivevurerer"/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_PAGER/);
    // Motif hints: functions and decorations given, no decorations at all.
    const [flags, functions, decorations] = /_MOTIF_WM_HINTS\(\w+\) = ([^\n]+)/
      .exec(props)[1]
      .split(',')
      .map((v) => Number(v.trim()));
    assert.equal(flags & 2, 2);
    assert.equal(decorations, 0);
    // Functions given as "all but": maximize (16) and minimize (8) withheld.
    assert.equal(functions & 1, 1);
    assert.equal(functions & 0x18, 0x18);
    assert.match(props, /program specified minimum size: 320 by 550/);

    const info = await x11(desktop, 'xwininfo', ['-id', host.windowId]);
    assert.match(info, /Width: 330\b/);
    assert.match(info, /Height: 580\b/);
    assert.match(info, /Depth: 32\b/); // an RGBA visual

    // No frame: the window is the top of its own stack, not inside a decorated one.
    const frame = await x11(desktop, 'xwininfo', ['-frame', '-id', host.windowId]);
    assert.match(frame, /Width: 330\b/);
  });

  test('says in one line which renderer it chose; without a GPU render node, the one that runs no GL', async () => {
    const lines = host
      .log()
      .split('\n')
      .filter((l) => / renderer: /.test(l));
    assert.equal(lines.length, 1, host.log());
    const renderNodes = fs.existsSync('/dev/dri') ? fs.readdirSync('/dev/dri').filter((n) => n.startsWith('renderD')) : [];
    if (renderNodes.length === 0) assert.match(lines[0], /renderer: shared memory, no GL \(no GPU render node in \/dev\/dri\)$/);
    // WebKit's variable that spares its UI process the GL start is set only
    // while the host creates its web context: the web processes it started
    // afterwards, like anything else it starts, do not inherit it.
    const children = fs
      .readdirSync('/proc')
      .filter((d) => /^\d+$/.test(d))
      .filter((d) => {
        try {
          const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
          return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === host.pid;
        } catch {
          return false;
        }
      });
    const webProcesses = children.filter((d) => fs.readFileSync(`/proc/${d}/comm`, 'utf8').startsWith('WebKitWebProces'));
    assert.ok(webProcesses.length > 0, `a web process among the host's children ${children}`);
    for (const d of webProcesses) {
      const environment = fs.readFileSync(`/proc/${d}/environ`, 'utf8').split('\0');
      assert.ok(!environment.some((e) => e.startsWith('WEBKIT_DISABLE_DMABUF_RENDERER=')), `web process ${d}`);
    }
  });

  test('shows only the page: the screenshot, and the desktop through every transparent pixel', async () => {
    const info = await x11(desktop, 'xwininfo', ['-id', host.windowId]);
    const x = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
    const y = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
    const beside = [x > 20 ? x - 10 : x + 340, y + 290];
    const middle = [x + 165, y + 290];
    fs.mkdirSync(path.dirname(SCREENSHOT), { recursive: true });
    const probe = path.join(path.dirname(SCREENSHOT), 'transparency-probe.png');
    // Screenshots until the middle of the window is (or is no longer) the
    // desktop's colour: a software-rendered page takes a while to show.
    const shootUntil = async (file, wantDesktop, what) =>
      waitUntil(
        async () => {
          await x11(desktop, 'import', ['-window', 'root', file]);
          const same = (await pixel(desktop, file, ...middle)) === (await pixel(desktop, file, ...beside));
          return same === wantDesktop;
        },
        { timeoutMs: 60000, intervalMs: 250, what }
      );

    // The screenshot should show the widget rather than its splash screen; how
    // long the splash stays is the page's business, so this only waits a while.
    await waitUntil(
      () =>
        host.evaluate(() => {
          const splash = document.getElementById('splash-screen');
          return !splash || splash.classList.contains('hidden');
        }),
      { timeoutMs: 15000, what: 'the splash screen to go' }
    ).catch(() => {});
    await sleep(1000);
    await shootUntil(SCREENSHOT, false, 'the page on screen');

    // Where the page paints nothing (the margin and the corners around the
    // rounded card) the window is the desktop behind it: an opaque window
    // would show its own background instead. (WebKit's shared-memory renderer,
    // the one without a GPU, draws every change over what the window showed,
    // so a page hidden afterwards would leave its last picture: only pixels
    // that were never painted can be looked at here.)
    try {
      await x11(desktop, 'import', ['-window', 'root', probe]);
      const desktopColour = await pixel(desktop, probe, ...beside);
      for (const [dx, dy] of [
        [2, 2],
        [327, 2],
        [2, 577],
        [327, 577],
        [165, 0],
        [0, 290],
      ]) {
        assert.equal(await pixel(desktop, probe, x + dx, y + dy), desktopColour, `pixel ${dx},${dy}`);
      }
    } finally {
      fs.rmSync(probe, { force: true });
    }
  });

  test('a dialog that closes leaves no trace on the card', async () => {
    const [x, y] = await position(desktop, host.windowId);
    const shot = path.join(path.dirname(SCREENSHOT), 'trace-probe.png');
    // A dark, text-filled dialog over the middle of the card, then gone.
    const cover = (shown) =>
      host.evaluate((on) => {
        document.getElementById('trace-cover')?.remove();
        if (on) {
          document.body.insertAdjacentHTML(
            'beforeend',
            '<div id="trace-cover" style="position:fixed;left:40px;top:200px;' +
              'width:250px;height:150px;z-index:100000;background:#111;color:#fff;font:bold 28px sans-serif">RASTRO</div>'
          );
        }
        return null;
      }, shown);
    const middle = [x + 165, y + 275];
    const clear = [x + 165, y + 440]; // the same card, never covered
    try {
      await host.evaluate(() => {
        const style = document.createElement('style');
        style.id = 'trace-style';
        // Nothing else moves on the card meanwhile.
        style.textContent =
          '#main-widget * { visibility: hidden !important; } body > :not(#main-widget):not(#trace-cover) { display: none !important; }';
        document.head.append(style);
        return null;
      });
      await cover(true);
      await waitUntil(
        async () => {
          await x11(desktop, 'import', ['-window', 'root', shot]);
          return (await pixel(desktop, shot, ...middle)) !== (await pixel(desktop, shot, ...clear));
        },
        { timeoutMs: 20000, intervalMs: 250, what: 'the dialog on screen' }
      );
      await cover(false);
      await waitUntil(
        async () => {
          await x11(desktop, 'import', ['-window', 'root', shot]);
          return (await pixel(desktop, shot, ...middle)) === (await pixel(desktop, shot, ...clear));
        },
        { timeoutMs: 20000, intervalMs: 250, what: 'the card where the dialog was' }
      ).catch(() => {});
      const card = await pixel(desktop, shot, ...clear);
      for (const [dx, dy] of [
        [0, 0],
        [-80, -50],
        [80, 40],
        [-100, 60],
      ]) {
        assert.equal(await pixel(desktop, shot, middle[0] + dx, middle[1] + dy), card, `pixel ${dx},${dy} from the middle`);
      }
    } finally {
      await cover(false);
      await host.evaluate(() => {
        document.getElementById('trace-style')?.remove();
        return null;
      });
      fs.rmSync(shot, { force: true });
    }
  });

  test('serves the embedded page files with their types, and 404 for anything else', async () => {
    const answers = await host.evaluate(async () => {
      const get = async (url, init) => {
        const res = await fetch(url, init);
        const body = await res.arrayBuffer();
        return { status: res.status, type: res.headers.get('content-type'), size: body.byteLength };
      };
      return {
        root: await get('orbia://app/'),
        index: await get('/index.html'),
        script: await get('/renderer.js'),
        style: await get('/index.css'),
        manifest: await get('/manifest.json'),
        logo: await get('/assets/logo-orbia.png'),
        missing: await get('/no-such-file.js'),
        post: await get('/index.html', { method: 'POST', body: 'x' }),
      };
    });
    const expectType = {
      root: 'text/html',
      index: 'text/html',
      script: 'text/javascript',
      style: 'text/css',
      manifest: 'application/json',
      logo: 'image/png',
    };
    for (const [name, type] of Object.entries(expectType)) {
      assert.equal(answers[name].status, 200, name);
      assert.equal(answers[name].type.split(';')[0], type, name);
      assert.ok(answers[name].size > 0, name);
    }
    assert.equal(answers.root.size, answers.index.size);
    assert.equal(answers.missing.status, 404);
    assert.equal(answers.post.status, 405);
  });

  test('the page gets a Spanish language tag that Intl accepts, whatever the session locale', async () => {
    // Suites run with LANG=C.UTF-8, the locale that used to reach the page as a
    // tag Intl refused (every formatter built from it threw).
    const seen = await host.evaluate(() => {
      try {
        return { language: navigator.language, formatted: new Intl.NumberFormat(navigator.language).format(1234.5) };
      } catch (err) {
        return { language: navigator.language, error: String(err) };
      }
    });
    assert.deepEqual(seen, { language: 'es-GT', formatted: '1,234.5' });
  });

  test('offers the bridge: version, events, and the not-found text for an unknown command', async () => {
    assert.equal(await host.evaluate(() => window.orbiaHost.app.getVersion()), VERSION);
    const answer = await host.evaluate(async () => {
      try {
        await window.orbiaHost.invoke('no_such_command', {});
        return 'resolved';
      } catch (err) {
        return { isError: err instanceof Error, message: err.message };
      }
    });
    assert.deepEqual(answer, { isError: true, message: 'command no_such_command not found' });
    // Known commands resolve with null.
    assert.equal(await host.evaluate(() => window.orbiaHost.invoke('undock_window')), null);
    // The object is plain and writable: the page wraps relaunch.
    assert.equal(
      await host.evaluate(() => {
        const original = window.orbiaHost.process.relaunch;
        window.orbiaHost.process.relaunch = () => 'wrapped';
        const replaced = window.orbiaHost.process.relaunch() === 'wrapped';
        window.orbiaHost.process.relaunch = original;
        return replaced;
      }),
      true
    );
  });

  test('a second start ends with code 0 and no window; the first comes to the front and tells the page', async () => {
    const other = spawn('xmessage', ['-geometry', '+20+20', 'another program'], {
      env: { ...process.env, ...desktop.env },
      stdio: 'ignore',
    });
    try {
      const otherId = await waitUntil(
        async () => {
          try {
            return (await x11(desktop, 'xdotool', ['search', '--onlyvisible', '--class', 'Xmessage'])).trim();
          } catch {
            return null;
          }
        },
        { what: 'xmessage' }
      );
      await x11(desktop, 'xdotool', ['windowactivate', '--sync', otherId]);
      assert.equal(await activeWindow(desktop), Number(otherId));

      const second = await runProgram(hostEnv(desktop, host.home));
      assert.equal(second.code, 0, second.output);
      console.log(`second start ended after ${second.ms} ms`);
      assert.ok(second.ms < 5000, `second start took ${second.ms} ms`);

      await waitUntil(async () => (await activeWindow(desktop)) === Number(host.windowId), {
        timeoutMs: 30000,
        what: 'the widget to become the active window',
      });
      await waitUntil(async () => (await hostEvents(host)).includes('single-instance-opened'), {
        timeoutMs: 30000,
        what: 'single-instance-opened in the page',
      });
      const visible = (await x11(desktop, 'xdotool', ['search', '--onlyvisible', '--classname', 'com.talvex.orbia']))
        .split(/\s+/)
        .filter(Boolean);
      assert.deepEqual(visible, [host.windowId]);
    } finally {
      other.kill();
    }
  });

  // Two ways a window manager asks to close: its keyboard binding, and a
  // close request from another program (_NET_CLOSE_WINDOW -> WM_DELETE_WINDOW).
  for (const [how, close] of [
    [
      'Alt+F4',
      async (d, id) => {
        await x11(d, 'xdotool', ['windowactivate', '--sync', id]);
        // The window manager's binding closes the window it holds as active;
        // on a busy machine it may take that in only after the activation.
        await waitUntil(async () => (await x11(d, 'xdotool', ['getactivewindow'])).trim() === String(id), {
          timeoutMs: 30000,
          what: 'the widget as the active window',
        });
        await x11(d, 'xdotool', ['key', 'alt+F4']);
      },
    ],
    ['a close request from another program', (d, id) => x11(d, 'wmctrl', ['-i', '-c', id])],
  ]) {
    test(`${how} leaves the window open and the page gets show-exit-modal`, async () => {
      const before = (await hostEvents(host)).filter((e) => e === 'show-exit-modal').length;
      await close(desktop, host.windowId);
      await waitUntil(async () => (await hostEvents(host)).filter((e) => e === 'show-exit-modal').length === before + 1, {
        timeoutMs: 30000,
        what: 'show-exit-modal',
      });
      await sleep(300);
      assert.equal(host.child.exitCode, null);
      assert.equal(await mapState(desktop, host.windowId), 'IsViewable');
      assert.equal(await host.evaluate(() => window.orbiaHost.app.getVersion()), VERSION);
    });
  }

  test('a move that leaves the window more than 15 px beyond its monitor is pulled back', async () => {
    // [moved to, where it ends]: 16 px beyond an edge snaps, 15 px stays.
    const { width, height } = desktop;
    for (const [to, expected] of [
      [
        [-16, 100],
        [0, 100],
      ],
      [
        [-15, 100],
        [-15, 100],
      ],
      [
        [width - 330 + 16, 40],
        [width - 330, 40],
      ],
      [
        [200, height - 580 + 15],
        [200, height - 580 + 15],
      ],
      [
        [200, -16],
        [200, 0],
      ],
    ]) {
      await x11(desktop, 'xdotool', ['windowmove', '--sync', host.windowId, String(to[0]), String(to[1])]);
      await waitUntil(
        async () => {
          const [x, y] = await position(desktop, host.windowId);
          return x === expected[0] && y === expected[1];
        },
        { timeoutMs: 30000, what: `the window at ${expected} after a move to ${to}` }
      );
      await sleep(200);
      assert.deepEqual(await position(desktop, host.windowId), expected, `moved to ${to}`);
    }
  });

  test('reset_window_position centres the window on its monitor', async () => {
    await x11(desktop, 'xdotool', ['windowmove', '--sync', host.windowId, '20', '30']);
    assert.equal(await host.evaluate(() => window.orbiaHost.invoke('reset_window_position')), null);
    const centre = [(desktop.width - 330) / 2, (desktop.height - 580) / 2];
    await waitUntil(
      async () => {
        const [x, y] = await position(desktop, host.windowId);
        return x === centre[0] && y === centre[1];
      },
      { timeoutMs: 30000, what: 'the window centred' }
    );
  });

  test('startDragging moves the window with the held mouse button', async () => {
    const [x0, y0] = await position(desktop, host.windowId);
    // Press on the page, ask for the drag while the button is down, move, release.
    await x11(desktop, 'xdotool', ['mousemove', '--sync', String(x0 + 165), String(y0 + 300), 'mousedown', '1']);
    try {
      assert.equal(await host.evaluate(() => window.orbiaHost.window.startDragging()), null);
      await sleep(500); // the window manager takes over the pointer
      for (let step = 1; step <= 10; step++) {
        await x11(desktop, 'xdotool', ['mousemove', '--sync', String(x0 + 165 + 10 * step), String(y0 + 300 + 5 * step)]);
        await sleep(30);
      }
      await sleep(300);
    } finally {
      await x11(desktop, 'xdotool', ['mouseup', '1']);
    }
    // The pointer moved by (100, 50); a busy machine may lose the first steps
    // before the window manager's move began, so half of it is enough.
    const [x1, y1] = await position(desktop, host.windowId);
    assert.ok(x1 - x0 >= 50 && x1 - x0 <= 100 && y1 - y0 >= 25 && y1 - y0 <= 50, `dragged from ${[x0, y0]} to ${[x1, y1]}`);

    // Without a button held there is nothing to drag with: the window stays.
    assert.equal(await host.evaluate(() => window.orbiaHost.window.startDragging()), null);
    await x11(desktop, 'xdotool', ['mousemove', '--sync', String(x1 + 300), String(y1 + 400)]);
    await sleep(300);
    assert.deepEqual(await position(desktop, host.windowId), [x1, y1]);
  });

  test('shell.open hands web addresses to the desktop and refuses every other scheme', async () => {
    // One handler, registered in the host's own XDG folders, for web
    // addresses, a private scheme and plain-text files: it writes down every
    // address it is given, so whatever the host hands over shows up here.
    const received = path.join(host.home, 'opened.txt');
    const apps = path.join(host.env.XDG_DATA_HOME, 'applications');
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(
      path.join(apps, 'orbia-test-opener.desktop'),
      [
        '[Desktop Entry]',
        'Type=Application',
        'Name=Test opener',
        'NoDisplay=true',
        // "%%": a desktop file's Exec line reads "%s" as a field code of its own.
        `Exec=sh -c 'printf "%%s\\n" "$1" >> ${received}' opener %u`,
        'MimeType=x-scheme-handler/http;x-scheme-handler/orbiatest;text/plain;',
        '',
      ].join('\n')
    );
    fs.writeFileSync(
      path.join(host.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      [
        '[Default Applications]',
        'x-scheme-handler/http=orbia-test-opener.desktop',
        'x-scheme-handler/orbiatest=orbia-test-opener.desktop',
        'text/plain=orbia-test-opener.desktop',
        '',
      ].join('\n')
    );
    const localFile = path.join(host.home, 'nota.txt');
    fs.writeFileSync(localFile, 'privado\n');
    const lines = () => (fs.existsSync(received) ? fs.readFileSync(received, 'utf8').split('\n').filter(Boolean) : []);

    const open = (url) =>
      host.evaluate(async (u) => {
        try {
          return { resolved: await window.orbiaHost.shell.open(u) };
        } catch (err) {
          return { rejected: err instanceof Error ? err.message : String(err) };
        }
      }, url);

    // Each of these has a handler here, so only the host's own rule stops it.
    const schemeRefusal = { rejected: 'only web and mail addresses can be opened' };
    for (const url of [`file://${localFile}`, `FILE://${localFile}`, 'orbiatest://manual/?page=1']) {
      assert.deepEqual(await open(url), schemeRefusal, url);
    }
    // An allowed scheme that nothing on this desktop handles fails with the
    // desktop's reason.
    const noHandler = await open('mailto:nadie@example.org');
    assert.ok(noHandler.rejected && noHandler.rejected !== schemeRefusal.rejected, JSON.stringify(noHandler));

    assert.deepEqual(await open('http://example.invalid/manual/?page=1'), { resolved: null });
    await waitUntil(() => lines().length > 0, { timeoutMs: 30000, what: 'the handler to run' });
    assert.deepEqual(lines(), ['http://example.invalid/manual/?page=1']);
  });

  test('a hidden window is shown again by the watchdog', async () => {
    await x11(desktop, 'xdotool', ['windowunmap', '--sync', host.windowId]);
    const hiddenAt = Date.now();
    await waitUntil(async () => (await mapState(desktop, host.windowId)) === 'IsViewable', {
      timeoutMs: 3000,
      intervalMs: 20,
      what: 'the window to be shown again',
    });
    console.log(`shown again after ${Date.now() - hiddenAt} ms`);
    assert.match(await windowProps(desktop, host.windowId), /_NET_WM_STATE_ABOVE/);
  });

  test('a minimized window is restored by the watchdog', async () => {
    // The window withholds "minimize" from the window manager; lift that so
    // the window manager obeys the request, as others may regardless.
    await x11(desktop, 'xprop', ['-id', host.windowId, '-remove', '_MOTIF_WM_HINTS']);
    await waitUntil(
      async () => /_NET_WM_ACTION_MINIMIZE/.test(await x11(desktop, 'xprop', ['-id', host.windowId, '_NET_WM_ALLOWED_ACTIONS'])),
      { timeoutMs: 5000, what: 'the window manager to allow minimizing' }
    );

    // Every change of the window's ICCCM state, as it happens.
    const spy = spawn('xprop', ['-spy', '-id', host.windowId, 'WM_STATE'], {
      env: { ...process.env, ...desktop.env },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const states = [];
    spy.stdout.on('data', (d) => {
      for (const m of String(d).matchAll(/window state: (\w+)/g)) states.push({ state: m[1], at: Date.now() });
    });
    try {
      await waitUntil(() => states.length > 0, { what: 'the first WM_STATE report' });
      await x11(desktop, 'xdotool', ['windowminimize', host.windowId]);
      const restored = await waitUntil(
        () => {
          const iconic = states.findIndex((s) => s.state === 'Iconic');
          const normal = iconic >= 0 ? states.slice(iconic).find((s) => s.state === 'Normal') : null;
          return normal ? { ms: normal.at - states[iconic].at } : null;
        },
        { timeoutMs: 5000, what: 'minimized, then restored' }
      );
      // How soon is for the benchmarks; a loaded machine stretches it.
      console.log(`restored after ${restored.ms} ms`);
    } finally {
      spy.kill();
    }
    assert.equal(await mapState(desktop, host.windowId), 'IsViewable');
  });

  test('the watchdog puts the window back on top of another always-on-top window', async () => {
    const other = spawn('xmessage', ['-title', 'otra-ventana', '-geometry', '400x300+0+0', 'encima'], {
      env: { ...process.env, ...desktop.env },
      stdio: 'ignore',
    });
    try {
      const otherId = (await x11(desktop, 'xdotool', ['search', '--sync', '--name', '^otra-ventana$'])).trim().split('\n')[0];
      const topOfStack = async () => {
        const out = await x11(desktop, 'xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
        return Number.parseInt(
          out
            .trim()
            .split(/[\s,]+/)
            .at(-1),
          16
        );
      };
      // The other window takes the top of the always-on-top layer, and ours
      // loses its own keep-above for good measure.
      await x11(desktop, 'wmctrl', ['-i', '-r', otherId, '-b', 'add,above']);
      await x11(desktop, 'wmctrl', ['-i', '-r', host.windowId, '-b', 'remove,above']);
      await x11(desktop, 'xdotool', ['windowraise', otherId]);
      await waitUntil(async () => (await topOfStack()) === Number.parseInt(otherId, 10), {
        timeoutMs: 3000,
        intervalMs: 20,
        what: 'the other window on top',
      });
      const coveredAt = Date.now();
      await waitUntil(
        async () =>
          (await topOfStack()) === Number.parseInt(host.windowId, 10) &&
          /_NET_WM_STATE_ABOVE/.test(await windowProps(desktop, host.windowId)),
        { timeoutMs: 4000, intervalMs: 50, what: 'the widget back on top and kept above' }
      );
      console.log(`back on top after ${Date.now() - coveredAt} ms`);
    } finally {
      other.kill();
    }
  });

  test("the page's close-window ends the program with code 0 and no show-exit-modal", async () => {
    const heardBefore = beacon.heard.filter((e) => e === 'show-exit-modal').length;
    assert.ok(heardBefore >= 2, 'the beacon hears show-exit-modal when it happens');
    // The page is gone before the call could answer.
    host
      .evaluate(() => {
        window.orbiaHost.window.close();
      })
      .catch(() => {});
    const { code } = await host.exited;
    assert.equal(code, 0);
    await sleep(300);
    assert.equal(beacon.heard.filter((e) => e === 'show-exit-modal').length, heardBefore);
  });
});

describe('ending and restarting from the page', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop({ compositor: false });
  });
  after(async () => {
    await desktop?.stop();
  });

  for (const [call, expected] of [
    [() => window.orbiaHost.process.exit(), 0],
    [() => window.orbiaHost.process.exit(7), 7],
  ]) {
    test(`${call.toString().replace(/^\(\) => /, '')} ends with code ${expected}`, async () => {
      const host = await launchHost(desktop);
      try {
        host.evaluate(`() => { (${call})(); }`).catch(() => {});
        assert.equal((await host.exited).code, expected);
      } finally {
        await host.stop();
      }
    });
  }

  test('relaunch starts a new copy with the same arguments that owns the single instance', async () => {
    const args = ['first arg', '--second=2'];
    const host = await launchHost(desktop, { args });
    let newPid = null;
    try {
      host
        .evaluate(() => {
          window.orbiaHost.process.relaunch();
        })
        .catch(() => {});
      assert.equal((await host.exited).code, 0);
      const newWindow = await waitUntil(
        async () => {
          try {
            return (await x11(desktop, 'xdotool', ['search', '--onlyvisible', '--classname', 'com.talvex.orbia'])).trim();
          } catch {
            return null;
          }
        },
        { timeoutMs: 15000, what: "the new copy's window" }
      );
      newPid = Number(/_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(await windowProps(desktop, newWindow))[1]);
      assert.notEqual(newPid, host.pid);
      const cmdline = fs.readFileSync(`/proc/${newPid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      assert.deepEqual(cmdline, [fs.realpathSync(HOST_BINARY), ...args]);
      // The new copy bound the activation port: another start is a second instance.
      const second = await runProgram(hostEnv(desktop, host.home));
      assert.equal(second.code, 0);
      assert.doesNotThrow(() => process.kill(newPid, 0));
    } finally {
      if (newPid) process.kill(newPid, 'SIGTERM');
      await host.stop();
    }
  });
});
