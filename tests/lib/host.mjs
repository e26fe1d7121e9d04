// Launches the real host program on a test desktop (display.mjs) and drives
// its page through WebKitGTK's WebDriver (/usr/bin/WebKitWebDriver, plain W3C
// WebDriver over HTTP).
//
// The host is started by this module itself, as this test's child (so its
// exit code is observable), with WebKit's own WEBKIT_INSPECTOR_SERVER
// variable: that is how WebKit's remote automation finds a browser, and the
// host allows automation only then. WebKitWebDriver attaches with --target.
// The host gets a fresh HOME and XDG folders, so each launch starts with empty
// page storage unless `home` is passed to share one.
//
//   const desktop = await startDesktop();
//   const host = await launchHost(desktop);
//   await host.evaluate(() => window.orbiaHost.app.getVersion());   // the project version
//   const win = host.windowId;             // X window id of the main window
//   const { code } = await host.exited;    // after the program ended
//   await host.stop();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { BUILD_DIR } from './deps.mjs';
import { x11 } from './display.mjs';
import { waitUntil } from './wait.mjs';
import { startServer } from './server.mjs';

export const HOST_BINARY = path.join(BUILD_DIR, 'src', 'orbia-rivevurerer');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A temporary HOME with the XDG folders inside it.
export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-host-home-'));
  for (const sub of ['.config', '.local/share', '.cache', 'runtime']) {
    fs.mkdirSync(path.join(home, sub), { recursive: true, mode: 0o700 });
  }
  return home;
}

export function hostEnv(desktop, home) {
  return {
    ...process.env,
    ...desktop.env,
    GDK_BACKEND: 'x11',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  };
}

// Collects a child's exit as a promise of { code, signal, at } (at: ms clock).
function exitOf(child) {
  return new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal, at: Date.now() }));
  });
}

// Starts the program once more with `env` (e.g. a second instance); answers
// { code, signal, ms } once it ended, or kills it after `timeoutMs`.
export async function runProgram(env, args = [], { timeoutMs = 10000 } = {}) {
  const started = Date.now();
  const child = spawn(HOST_BINARY, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => {
    output += d;
  });
  child.stderr.on('data', (d) => {
    output += d;
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const { code, signal, at } = await exitOf(child);
  clearTimeout(timer);
  return { code, signal, ms: at - started, output };
}

class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }

  async request(method, route, body) {
    const res = await fetch(this.base + route, {
      method,
      headers: body ? { 'content-type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const answer = await res.json();
    if (!res.ok) {
      const v = answer.value || {};
      throw new Error(`WebDriver ${method} ${route}: ${v.error} ${v.message || ''}`);
    }
    return answer.value;
  }
}

// The X ids of a process's visible windows; none while it has no window yet.
export async function visibleWindows(desktop, pid) {
  try {
    return (await x11(desktop, 'xdotool', ['search', '--onlyvisible', '--pid', String(pid)])).split(/\s+/).filter(Boolean);
  } catch {
    return []; // xdotool exits 1 while nothing matches
  }
}

export async function launchHost(desktop, { home = makeHome(), args = [], binary = HOST_BINARY } = {}) {
  const inspectorPort = await freePort();
  const env = { ...hostEnv(desktop, home), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` };
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => {
    log += d;
  });
  child.stderr.on('data', (d) => {
    log += d;
  });
  const exited = exitOf(child);

  const driverPort = await freePort();
  let driver = null;
  const host = {
    child,
    pid: child.pid,
    env,
    home,
    exited,
    windowId: null,
    log: () => log,
    webdriver: null,
    session: null,
  };

  host.stop = async () => {
    if (host.session) await host.webdriver.request('DELETE', `/session/${host.session}`).catch(() => {});
    if (driver && driver.exitCode === null) {
      driver.kill('SIGTERM');
      await exitOf(driver);
    }
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const t = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(t);
    }
  };

  try {
    // The host's window, found by its process id once it is mapped.
    host.windowId = await waitUntil(
      async () => {
        if (child.exitCode !== null) throw new Error(`host ended early (${child.exitCode}):\n${log}`);
        const ids = await visibleWindows(desktop, child.pid);
        return ids.length === 1 ? ids[0] : null;
      },
      { timeoutMs: 20000, intervalMs: 100, what: 'the host window' }
    );

    driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], { env, stdio: 'ignore' });
    host.webdriver = new WebDriver(driverPort);
    const created = await waitUntil(
      async () => {
        try {
          return await host.webdriver.request('POST', '/session', { capabilities: { alwaysMatch: {} } });
        } catch {
          return null;
        }
      },
      { timeoutMs: 20000, intervalMs: 100, what: 'a WebDriver session' }
    );
    host.session = created.sessionId;

    // Runs `fn` (a function, serialised) in the page's top document with the
    // given JSON arguments; answers its (awaited) result or throws its error.
    host.evaluate = async (fn, ...fnArgs) => {
      const script = `const done = arguments[arguments.length - 1];
        const fn = (${fn});
        Promise.resolve().then(() => fn(...arguments[0]))
          .then((value) => done({ ok: true, value: value === undefined ? null : value }),
                (err) => done({ ok: false, error: String(err && err.message !== undefined ? err.message : err),
                               isError: err instanceof Error }));`;
      const answer = await host.webdriver.request('POST', `/session/${host.session}/execute/async`, { script, args: [fnArgs] });
      if (!answer.ok) {
        const e = new Error(answer.error);
        e.pageError = answer;
        throw e;
      }
      return answer.value;
    };

    // Switches the WebDriver context into the frame element matching a CSS
    // selector (in the current context), or back to the top document.
    host.switchToFrame = async (selector) => {
      const element = await host.webdriver.request('POST', `/session/${host.session}/element`, { using: 'css selector', value: selector });
      await host.webdriver.request('POST', `/session/${host.session}/frame`, { id: element });
    };
    host.switchToTop = () => host.webdriver.request('POST', `/session/${host.session}/frame`, { id: null });

    await waitUntil(() => host.evaluate(() => document.readyState === 'complete' && !!window.orbiaHost), {
      timeoutMs: 20000,
      what: 'the page and its bridge',
    });
    return host;
  } catch (err) {
    await host.stop();
    err.message += `\n--- host output ---\n${log}`;
    throw err;
  }
}

// An address the page was built with (ORBIA_API_BASE_URL, ORBIA_REALTIME_URL).
export function builtAddress(name) {
  const cache = fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  return new URL(new RegExp(`^${name}:STRING=(.*)$`, 'm').exec(cache)[1]);
}

// The real orbia-server on the ports built into the page, so the program
// reaches it without any setting (suites that use it run in a private
// network namespace); `realtime` adds the relay on its built-in port.
export async function startBuiltInServer({ realtime = false } = {}) {
  const api = builtAddress('ORBIA_API_BASE_URL');
  if (api.hostname !== '127.0.0.1') throw new Error('the built-in server address must be on loopback for this suite');
  const env = { ORBIA_PORT: api.port };
  if (realtime) env.ORBIA_REALTIME_PORT = builtAddress('ORBIA_REALTIME_URL').port;
  const srv = await startServer({ realtime, env });
  if (srv.apiBase !== api.toString().replace(/\/$/, '')) {
    await srv.close();
    throw new Error(`the server answers on ${srv.apiBase}, the page expects ${api}`);
  }
  return srv;
}

// The program registered as a workstation named `name` through its own
// registration modal, against `srv` (startBuiltInServer with the relay);
// answers the host and the device id the server lists.
export async function registeredHost(desktop, srv, name) {
  const host = await launchHost(desktop);
  await waitUntil(() => host.evaluate(() => !document.getElementById('register-device-modal').classList.contains('hidden')), {
    timeoutMs: 20000,
    what: 'the registration modal',
  });
  await host.evaluate((n) => {
    window.beforeRegistration = true;
    document.getElementById('reg-device-name').value = n;
    document.getElementById('register-device-submit').click();
  }, name);
  const online = () =>
    waitUntil(
      async () =>
        (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.find(
          (d) => d.nombre === name && d.estado === 'online'
        ),
      { timeoutMs: 30000, what: 'the program registered and bound on the relay' }
    );
  await online();
  // The page reloads after registering and binds again on its new
  // connection; a command sent to the old one as it goes would be lost.
  await waitUntil(
    () => host.evaluate(() => window.beforeRegistration === undefined && document.readyState === 'complete').catch(() => false),
    { timeoutMs: 30000, what: 'the page reloaded after registering' }
  );
  const listed = await online();
  return { host, id: listed.device_id };
}
