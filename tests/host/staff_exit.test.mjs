// Exit protection and remote commands in the real program (Xvfb + openbox),
// against the real orbia-server: Alt+F4 opens the exit dialog and leaves the
// window, the right exit password ends the program with code 0, and an
// "exit" command sent through the real relay ends it too.
//
// The program talks to the server addresses built into it (by default the
// loopback ports 47880 and 47881); the suite runs in a private network
// namespace, where the test server can take those ports.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { requireFromWeb } from '../lib/deps.mjs';
import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost, registeredHost, startBuiltInServer, visibleWindows } from '../lib/host.mjs';

const { io } = requireFromWeb('socket.io-client');

let desktop;
let srv;

before(async () => {
  desktop = await startDesktop();
  srv = await startBuiltInServer({ realtime: true });
});

after(async () => {
  await srv?.close();
  await desktop?.stop();
});

// The program's exit, or an error after `ms` (generous: on a loaded machine
// the page takes seconds to carry out what ends it).
function exitedWithin(host, ms) {
  let timer;
  return Promise.race([
    host.exited,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`still running:\n${host.log()}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

const exitDialogShown = (host) => host.evaluate(() => !document.getElementById('exit-modal').classList.contains('hidden'));

describe('the real program', () => {
  test('Alt+F4 opens the exit dialog and the window stays; the right exit password ends it with code 0', async () => {
    const host = await launchHost(desktop);
    try {
      assert.equal(await exitDialogShown(host), false);
      await x11(desktop, 'xdotool', ['windowactivate', '--sync', host.windowId]);
      await x11(desktop, 'xdotool', ['key', 'alt+F4']);
      await waitUntil(() => exitDialogShown(host), { timeoutMs: 30000, what: 'the exit dialog' });
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(await visibleWindows(desktop, host.pid), [host.windowId], 'the window stays');
      assert.equal(host.child.exitCode, null);

      // The dialog takes no second password while it checks one: the right
      // one goes in once the wrong one has been answered (its toast shown).
      await host.evaluate(() => {
        window.toastsShown = [];
        new MutationObserver((records) => {
          for (const r of records) {
            for (const n of r.addedNodes) if (n instanceof Element && n.classList.contains('toast')) window.toastsShown.push(n.textContent);
          }
        }).observe(document, { childList: true, subtree: true });
        document.getElementById('btn-toggle-admin-exit').click();
        document.getElementById('exit-password').value = 'no-es';
        document.getElementById('exit-submit').click();
      });
      await waitUntil(() => host.evaluate(() => window.toastsShown.length > 0), { timeoutMs: 30000, what: 'the wrong password answered' });
      assert.equal(host.child.exitCode, null, 'a wrong password leaves it running');

      await host
        .evaluate((pw) => {
          document.getElementById('exit-password').value = pw;
          document.getElementById('exit-submit').click();
        }, srv.exitPassword)
        .catch(() => {}); // the session may end with the program
      const { code, signal } = await exitedWithin(host, 60000);
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
    } finally {
      await host.stop();
    }
  });

  test('an "exit" command through the real relay ends the program', async () => {
    const { host, id } = await registeredHost(desktop, srv, 'Puesto Host');
    const admin = io(srv.realtimeUrl, { transports: ['websocket'], forceNew: true });
    try {
      admin.emit('comando_dispositivo', { device_id: id, comando: 'exit', admin: 'admin', token: srv.admin.token });
      const { code, signal } = await exitedWithin(host, 60000);
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
    } finally {
      admin.close();
      await host.stop();
    }
  });
});
