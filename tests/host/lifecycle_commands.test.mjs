// The restart and uninstall commands and start at log-on in the real
// program, run from a copy in a temporary installation folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { HOST_BINARY, launchHost, visibleWindows } from '../lib/host.mjs';

async function workArea(desktop) {
  const out = await x11(desktop, 'xprop', ['-root', '_NET_WORKAREA']);
  return out
    .split('=')[1]
    .split(',')
    .slice(0, 4)
    .map((n) => Number(n));
}

function processesOf(exe, except) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (Number(pid) !== except && fs.readlinkSync(`/proc/${pid}/exe`) === exe) found.push(Number(pid));
    } catch {
      /* gone */
    }
  }
  return found;
}

// A folder holding a copy of the program and a recording uninstaller.
function installCopy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-installed-'));
  const program = path.join(dir, 'orbia-rivevurerer');
  fs.copyFileSync(HOST_BINARY, program);
  fs.chmodSync(program, 0o755);
  const record = path.join(dir, 'uninstall-ran');
  fs.writeFileSync(path.join(dir, 'uninstall'), `#!/bin/sh\necho "$# $*" > '${record}'\n`, { mode: 0o755 });
  return { dir, program, record };
}

describe('restart, uninstall and start at log-on', () => {
  let desktop;
  const cleanup = [];

  before(async () => {
    desktop = await startDesktop({ compositor: false });
  });
  after(async () => {
    for (const fn of cleanup.reverse()) await fn();
    await desktop?.stop();
  });

  const docked = async (host) => {
    await host.evaluate(() => window.orbiaHost.invoke('dock_window', { edge: 'right' }));
    await waitUntil(async () => (await workArea(desktop))[2] === desktop.width - 330, { timeoutMs: 30000, what: 'the strip reserved' });
  };

  test('the autostart entry names the running executable; silent_uninstall starts "uninstall /S" and ends 0.6 s later', async () => {
    const { dir, program, record } = installCopy();
    cleanup.push(() => fs.rmSync(dir, { recursive: true, force: true }));
    const host = await launchHost(desktop, { binary: program });
    cleanup.push(() => host.stop());

    const entry = path.join(host.home, '.config', 'autostart', 'com.talvex.orbia.desktop');
    const text = await waitUntil(() => fs.existsSync(entry) && fs.readFileSync(entry, 'utf8'), { what: 'the autostart entry' });
    assert.match(text, new RegExp(`^Exec=${program}$`, 'm'));

    await docked(host);
    const answer = await host.evaluate(() => window.orbiaHost.invoke('silent_uninstall'));
    const resolvedAt = Date.now();
    assert.equal(answer, null);
    const { code, at } = await host.exited;
    assert.equal(code, 0);
    assert.ok(at - resolvedAt >= 450, `ended ${at - resolvedAt} ms after the command resolved`);
    assert.equal(fs.readFileSync(record, 'utf8'), '1 /S\n');
    assert.deepEqual(await workArea(desktop), [0, 0, desktop.width, desktop.height]);
  });

  test('force_relaunch releases the strip and starts a new copy with the same arguments', async () => {
    const { dir, program } = installCopy();
    cleanup.push(() => fs.rmSync(dir, { recursive: true, force: true }));
    const host = await launchHost(desktop, { binary: program, args: ['--puesto', 'caja 3'] });
    cleanup.push(() => host.stop());
    await docked(host);

    // Called after this script answered: the process ends at once.
    await host.evaluate(() => {
      setTimeout(() => window.orbiaHost.invoke('force_relaunch'), 100);
      return null;
    });
    const { code } = await host.exited;
    assert.equal(code, 0);
    const [pid] = await waitUntil(
      () => {
        const pids = processesOf(program, host.pid);
        return pids.length ? pids : null;
      },
      { timeoutMs: 10000, what: 'the new copy' }
    );
    cleanup.push(() => {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    });
    assert.deepEqual(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1), ['--puesto', 'caja 3']);
    // The new copy is no second instance: it keeps running and shows its window.
    await waitUntil(async () => (await visibleWindows(desktop, pid)).length > 0, { timeoutMs: 20000, what: "the new copy's window" });
    assert.deepEqual(await workArea(desktop), [0, 0, desktop.width, desktop.height]);
  });
});
