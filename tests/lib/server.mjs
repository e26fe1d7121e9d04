// A real orbia-server for tests, on loopback.
//
//   import { startServer } from '../lib/server.mjs';
//   const srv = await startServer();              // options below
//   srv.apiBase      'http://127.0.0.1:<port>/orbia/api'  (API_BASE_URL for a page build)
//   srv.siteRoot     'http://127.0.0.1:<port>/orbia'
//   srv.realtimeUrl  'http://127.0.0.1:<port>' when started with { realtime: true }
//   srv.admin, srv.moderator   { id, username, password, token, user }  (logged in)
//   srv.exitPassword           the exit password set at start (or null)
//   await srv.call('login.php', { json: { username, password } })
//        -> { status, body (parsed JSON, or null), text, headers }
//   await srv.createUser('ana', 'moderador')   -> { id, username, password, token, user }
//   await srv.restart()    stop (SIGTERM) and start again on the same data
//   await srv.kill()       SIGKILL, no clean-up: the next restart() sees a crash
//   await srv.close()      stop and delete the data directory
//   srv.logs               every stderr line so far (JSON log lines parsed)
//
// Options: { realtime: false, users: true, exitPassword: 'salida-123' | null,
//            env: { ORBIA_...: '...' }, dataDir: reuse a directory }
// Ports are picked by the server itself (port 0), so suites run side by side.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { BUILD_DIR } from './deps.mjs';

export const SERVER_BIN = path.join(BUILD_DIR, 'server', 'orbia-server');

const START_TIMEOUT_MS = 20000;

function baseEnv(dataDir, extra) {
  const env = { ...process.env, ORBIA_DATA_DIR: dataDir, ORBIA_PORT: '0', ORBIA_REALTIME_PORT: '0' };
  for (const k of Object.keys(env)) if (k === 'ORBIA_CONFIG') delete env[k];
  return { ...env, ...extra };
}

/** Runs an orbia-server sub-command against a data directory; returns { status, stdout, stderr }. */
export function runCommand(dataDir, args, { input = '', env = {} } = {}) {
  const r = spawnSync(SERVER_BIN, args, { env: baseEnv(dataDir, env), input, encoding: 'utf8', timeout: 60000 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

/** Builds a fetch body from one of: json (object, sent with the JSON type), text (raw string, no type set),
 *  form (object or FormData: multipart), urlencoded (object). */
function requestBody({ json, text, form, urlencoded }) {
  if (json !== undefined) return { body: JSON.stringify(json), headers: { 'Content-Type': 'application/json' } };
  if (text !== undefined) return { body: text, headers: {} };
  if (form !== undefined) {
    if (form instanceof FormData) return { body: form, headers: {} };
    const fd = new FormData();
    for (const [k, v] of Object.entries(form)) {
      if (v && typeof v === 'object' && 'data' in v) fd.append(k, new Blob([v.data], { type: v.type || '' }), v.name || 'file');
      else fd.append(k, String(v));
    }
    return { body: fd, headers: {} };
  }
  if (urlencoded !== undefined) {
    return { body: new URLSearchParams(urlencoded).toString(),
             headers: { 'Content-Type': 'application/x-www-form-urlencoded' } };
  }
  return { body: undefined, headers: {} };
}

class TestServer {
  constructor(options) {
    this.options = options;
    this.dataDir = options.dataDir || fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-server-test-'));
    this.ownsDataDir = !options.dataDir;
    this.logs = [];
    this.proc = null;
  }

  async launch() {
    const env = baseEnv(this.dataDir, {
      ORBIA_REALTIME_ENABLED: this.options.realtime ? 'true' : 'false',
      ...(this.options.env || {}),
    });
    const proc = spawn(SERVER_BIN, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.proc = proc;
    this.exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
    const wanted = new Set(['api', ...(this.options.realtime ? ['realtime'] : [])]);
    const lines = readline.createInterface({ input: proc.stderr });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`orbia-server did not start:\n${this.logText()}`)), START_TIMEOUT_MS);
      lines.on('line', (line) => {
        let entry = line;
        try { entry = JSON.parse(line); } catch { /* plain text line */ }
        this.logs.push(entry);
        if (entry && entry.event === 'listening' && wanted.has(entry.service)) {
          if (entry.service === 'api') {
            this.apiBase = entry.url;
            this.siteRoot = entry.url.replace(/\/api$/, '');
            this.origin = new URL(entry.url).origin;
            this.port = entry.port;
          } else {
            this.realtimeUrl = entry.url;
            this.realtimePort = entry.port;
          }
          wanted.delete(entry.service);
          if (wanted.size === 0) { clearTimeout(timer); resolve(); }
        }
      });
      this.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`orbia-server exited (${code ?? signal}) while starting:\n${this.logText()}`));
      });
    });
  }

  logText() {
    return this.logs.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n');
  }

  /** Calls an API script. `token` adds Authorization: Bearer; `query` is an object of query parameters. */
  async call(script, { method, query, token, headers = {}, ...body } = {}) {
    const url = new URL(`${this.apiBase}/${script}`);
    for (const [k, v] of Object.entries(query || {})) url.searchParams.set(k, String(v));
    const b = requestBody(body);
    const m = method || (b.body === undefined ? 'GET' : 'POST');
    const h = { ...b.headers, ...headers };
    if (token) h.Authorization = `Bearer ${token}`;
    const res = await fetch(url, { method: m, headers: h, body: b.body });
    const text = await res.text();
    let parsed = null;
    try { parsed = JSON.parse(text); } catch { /* not JSON */ }
    return { status: res.status, body: parsed, text, headers: res.headers };
  }

  /** Logs in through login.php; returns the user record (with its token). */
  async login(username, password) {
    const r = await this.call('login.php', { json: { username, password } });
    if (!r.body || !r.body.success) throw new Error(`login of ${username} failed: ${r.text}`);
    return r.body.user;
  }

  /** Creates an account with the create-user sub-command and logs it in. */
  async createUser(username, role, password = `clave-${username}-${Math.random().toString(36).slice(2, 10)}`) {
    const r = runCommand(this.dataDir, ['create-user', username, '--role', role], { input: `${password}\n` });
    if (r.status !== 0) throw new Error(`create-user ${username} failed: ${r.stderr}`);
    const user = await this.login(username, password);
    return { id: user.id, username, password, token: user.token, user };
  }

  async stopProcess(signal) {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill(signal);
    await this.exited;
  }

  async restart() {
    await this.stopProcess('SIGTERM');
    await this.launch();
  }

  async kill() { await this.stopProcess('SIGKILL'); }

  async close() {
    await this.stopProcess('SIGTERM');
    if (this.ownsDataDir) fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

/** Starts orbia-server; see the top of this file. */
export async function startServer(options = {}) {
  const srv = new TestServer({ users: true, exitPassword: 'salida-123', realtime: false, ...options });
  if (srv.options.exitPassword) {
    const r = runCommand(srv.dataDir, ['set-exit-password'], { input: `${srv.options.exitPassword}\n` });
    if (r.status !== 0) throw new Error(`set-exit-password failed: ${r.stderr}`);
  }
  srv.exitPassword = srv.options.exitPassword || null;
  try {
    await srv.launch();
    if (srv.options.users) {
      srv.admin = await srv.createUser('admin', 'administrador');
      srv.moderator = await srv.createUser('moderadora', 'moderador');
    }
  } catch (e) {
    await srv.close();
    throw e;
  }
  return srv;
}
