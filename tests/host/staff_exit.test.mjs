// Exit protection and remote commands in the real program (Xvfb + openbox),
// against the real orbia-server: Alt+F4 opens the exit dialog and leaves the
// window, the right exit password ends the program with code 0, and an
// "exit" command sent through the real relay ends it too.
//
// The program talks to the server addresses built into it (by default the
// loopback ports 47880 and 47881); the suite runs in a private network
// namespace, where the test server can take those ports.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BUILD_DIR, requireFromWeb } from '../lib/deps.mjs';
import { startDesktop, waitUntil, x11 } from '../lib/display.mjs';
import { launchHost, visibleWindows } from '../lib/host.mjs';
import { startServer } from '../lib/server.mjs';

const { io } = requireFromWeb('socket.io-client');

function builtAddress(name) {
  const cache = fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  const m = new RegExp(`^${name}:STRING=(.*)$`, 'm').exec(cache);
  return new URL(m[1]);
}

const IDENTITY = {
  orbia_device_name: 'Puesto Host', orbia_user_name: 'Puesto Host', orbia_user_code: 'PuestoHost12345',
  orbia_posicion_pantalla: 'none',
};

let desktop;
let srv;

before(async () => {
  const api = builtAddress('ORBIA_API_BASE_URL');
  const realtime = builtAddress('ORBIA_REALTIME_URL');
  assert.equal(api.hostname, '127.0.0.1', 'the built-in server address must be on loopback for this suite');
  desktop = await startDesktop();
  srv = await startServer({ realtime: true, env: { ORBIA_PORT: api.port, ORBIA_REALTIME_PORT: realtime.port } });
  assert.equal(srv.apiBase, api.toString().replace(/\/$/, ''));
});

after(async () => {
  await srv?.close();
  await desktop?.stop();
});

// The program with a registered workstation identity (device id `id`).
async function registeredHost(id) {
  const host = await launchHost(desktop);
  await host.evaluate((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    setTimeout(() => window.location.reload(), 0);
  }, { ...IDENTITY, orbia_device_id: id, orbia_pc_id: id });
  await waitUntil(async () => {
    try {
      return await host.evaluate((wanted) => document.readyState === 'complete'
        && localStorage.getItem('orbia_device_id') === wanted
        && document.getElementById('splash-screen').classList.contains('hidden'), id);
    } catch {
      return false; // between two documents
    }
  }, { timeoutMs: 20000, what: 'the reloaded page' });
  return host;
}

const exitDialogShown = (host) => host.evaluate(() => !document.getElementById('exit-modal').classList.contains('hidden'));

describe('the real program', () => {
  test('Alt+F4 opens the exit dialog and the window stays; the right exit password ends it with code 0', async () => {
    const host = await registeredHost('2d4c8a1e-5b6f-4a7c-9d8e-0f1a2b3c4d5e');
    try {
      assert.equal(await exitDialogShown(host), false);
      await x11(desktop, 'xdotool', ['windowactivate', '--sync', host.windowId]);
      await x11(desktop, 'xdotool', ['key', '--window', host.windowId, 'alt+F4']);
      await waitUntil(() => exitDialogShown(host), { timeoutMs: 5000, what: 'the exit dialog' });
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(await visibleWindows(desktop, host.pid), [host.windowId], 'the window stays');
      assert.equal(host.child.exitCode, null);

      await host.evaluate(() => {
        document.getElementById('btn-toggle-admin-exit').click();
        document.getElementById('exit-password').value = 'no-es';
        document.getElementById('exit-submit').click();
      });
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(host.child.exitCode, null, 'a wrong password leaves it running');

      await host.evaluate((pw) => {
        document.getElementById('exit-password').value = pw;
        document.getElementById('exit-submit').click();
      }, srv.exitPassword).catch(() => {}); // the session may end with the program
      const { code, signal } = await host.exited;
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
    } finally {
      await host.stop();
    }
  });

  test('an "exit" command through the real relay ends the program', async () => {
    const id = '7e6d5c4b-3a29-4817-8f6e-5d4c3b2a1908';
    const host = await registeredHost(id);
    const admin = io(srv.realtimeUrl, { transports: ['websocket'], forceNew: true });
    try {
      await waitUntil(async () => (await srv.call('get_dispositivos.php', { token: srv.admin.token }))
        .body.dispositivos.some((d) => d.device_id === id && d.estado === 'online'),
      { timeoutMs: 10000, what: 'the program bound on the relay' });
      admin.emit('comando_dispositivo', { device_id: id, comando: 'exit', admin: 'admin', token: srv.admin.token });
      const { code, signal } = await Promise.race([
        host.exited,
        new Promise((_, reject) => setTimeout(() => reject(new Error(`still running:\n${host.log()}`)), 10000)),
      ]);
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
    } finally {
      admin.close();
      await host.stop();
    }
  });
});
