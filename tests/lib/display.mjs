// A private desktop for tests of the native host: an Xvfb server on a free
// display number, the openbox window manager, the xcompmgr compositor (so a
// transparent window really shows what lies behind it) and a session bus of
// its own (so nothing autolaunches one that outlives the test).
//
//   const desktop = await startDesktop();
//   spawn(program, args, { env: { ...process.env, ...desktop.env } });
//   await desktop.stop();
//
// desktop.env holds DISPLAY, DBUS_SESSION_BUS_ADDRESS and NO_AT_BRIDGE.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { waitUntil } from './wait.mjs';

const run = promisify(execFile);

function readLine(stream, what, timeoutMs) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what}: no answer in ${timeoutMs} ms`)), timeoutMs);
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    stream.on('end', () => {
      clearTimeout(timer);
      reject(new Error(`${what}: ended without an answer`));
    });
  });
}

// Runs an X client tool on the desktop and answers its standard output.
export async function x11(desktop, tool, args) {
  const { stdout } = await run(tool, args, { env: { ...process.env, ...desktop.env }, timeout: 10000 });
  return stdout;
}

export async function startDesktop({ width = 1280, height = 800, compositor = true } = {}) {
  const children = [];
  const started = (child) => {
    children.push(child);
    child.on('error', () => {});
    return child;
  };
  const stop = async () => {
    for (const child of children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => {
          const t = setTimeout(() => {
            child.kill('SIGKILL');
            r();
          }, 2000);
          child.once('exit', () => {
            clearTimeout(t);
            r();
          });
        });
      }
    }
  };
  try {
    const xvfb = started(
      spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      })
    );
    xvfb.stderr.resume();
    const number = await readLine(xvfb.stdio[3], 'Xvfb', 10000);
    const display = `:${number}`;

    const bus = started(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] }));
    const busAddress = await readLine(bus.stdout, 'dbus-daemon', 10000);

    const env = { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: busAddress, NO_AT_BRIDGE: '1' };
    const desktop = { display, env, width, height, stop };

    started(spawn('openbox', ['--sm-disable'], { env: { ...process.env, ...env }, stdio: 'ignore' }));
    await waitUntil(
      async () => {
        try {
          return /window id/.test(await x11(desktop, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));
        } catch {
          return false;
        }
      },
      { timeoutMs: 10000, what: 'openbox' }
    );

    if (compositor) {
      started(spawn('xcompmgr', [], { env: { ...process.env, ...env }, stdio: 'ignore' }));
      await new Promise((r) => setTimeout(r, 300));
    }
    return desktop;
  } catch (err) {
    await stop();
    throw err;
  }
}
