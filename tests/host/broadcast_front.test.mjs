// A global alert in the real program (Xvfb + openbox) while another program
// is fullscreen and has the focus: sent through the real relay, it brings the
// widget above the fullscreen window while it shows, and once it is closed
// the fullscreen program has the screen and the focus back.
//
// The program talks to the server addresses built into it; the suite runs in
// a private network namespace, where the test server can take those ports.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { requireFromWeb } from '../lib/deps.mjs';
import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost, startBuiltInServer } from '../lib/host.mjs';

const { io } = requireFromWeb('socket.io-client');

let desktop;
let srv;
let host;
let fullscreen;

before(async () => {
  desktop = await startDesktop();
  srv = await startBuiltInServer({ realtime: true });
  host = await launchHost(desktop);
});

after(async () => {
  fullscreen?.kill();
  await host?.stop();
  await srv?.close();
  await desktop?.stop();
});

const hex = (id) => Number.parseInt(id, 16);

// The top-most client of the window manager's stacking list.
async function topOfStack() {
  const out = await x11(desktop, 'xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  return hex(
    out
      .trim()
      .split(/[\s,]+/)
      .at(-1)
  );
}

async function activeWindow() {
  const m = /(0x[0-9a-f]+)/.exec(await x11(desktop, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']));
  return m ? hex(m[1]) : 0;
}

// Another program fullscreen with the focus, on top of the widget.
async function fullscreenProgram() {
  const child = spawn('xmessage', ['-title', 'presentacion', '-geometry', '400x300+0+0', 'diapositivas'], {
    env: { ...process.env, ...desktop.env },
    stdio: 'ignore',
  });
  const id = Number((await x11(desktop, 'xdotool', ['search', '--sync', '--name', '^presentacion$'])).trim().split('\n')[0]);
  await x11(desktop, 'wmctrl', ['-i', '-r', String(id), '-b', 'add,fullscreen']);
  await x11(desktop, 'xdotool', ['windowactivate', '--sync', String(id)]);
  await waitUntil(async () => (await topOfStack()) === id && (await activeWindow()) === id, {
    timeoutMs: 5000,
    intervalMs: 50,
    what: 'the fullscreen program on top with the focus',
  });
  return { child, id, kill: () => child.kill() };
}

const alertShown = () =>
  host.evaluate(() => {
    const modal = document.getElementById('global-msg-modal');
    return !!modal && !modal.classList.contains('hidden');
  });

// Sends a global alert as staff until the relay says it reached a page other
// than the sender (the program may not have connected yet).
async function sendAlert(mensaje) {
  const staff = io(srv.realtimeUrl, { transports: ['websocket'], forceNew: true });
  try {
    await waitUntil(
      async () => {
        const ack = await new Promise((resolve) =>
          staff.emit(
            'enviar_mensaje_global',
            {
              role: 'admin',
              username: srv.admin.username,
              mensaje,
              imagen_url: null,
              duracion_pantalla: 0,
              token: srv.admin.token,
            },
            resolve
          )
        );
        assert.equal(ack.ok, true, JSON.stringify(ack));
        return ack.alcanzados >= 2;
      },
      { timeoutMs: 20000, intervalMs: 500, what: 'the alert reaching the program' }
    );
  } finally {
    staff.close();
  }
}

describe('a global alert over a fullscreen program', () => {
  test('the widget is on top while the alert shows and the fullscreen program is back after', async () => {
    const widget = Number(host.windowId);
    fullscreen = await fullscreenProgram();
    assert.notEqual(await topOfStack(), widget, 'covered before the alert');

    await sendAlert('Reunión general a las 10:00');
    await waitUntil(alertShown, { timeoutMs: 10000, what: 'the alert in the page' });
    await waitUntil(async () => (await topOfStack()) === widget, {
      timeoutMs: 5000,
      intervalMs: 50,
      what: 'the widget above the fullscreen program',
    });
    assert.match(await x11(desktop, 'xprop', ['-id', String(widget), '_NET_WM_STATE']), /_NET_WM_STATE_ABOVE/);
    assert.equal(await host.evaluate(() => document.getElementById('global-msg-text').textContent), 'Reunión general a las 10:00');

    await host.evaluate(() => document.getElementById('close-global-msg-btn').click());
    await waitUntil(async () => !(await alertShown()), { timeoutMs: 5000, what: 'the alert closed' });
    await waitUntil(async () => (await activeWindow()) === fullscreen.id && (await topOfStack()) === fullscreen.id, {
      timeoutMs: 5000,
      intervalMs: 50,
      what: 'the fullscreen program back on top with the focus',
    });
    assert.match(await x11(desktop, 'xprop', ['-id', String(fullscreen.id), '_NET_WM_STATE']), /_NET_WM_STATE_FULLSCREEN/);
  });
});
