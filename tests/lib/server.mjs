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
//   srv.logs               every stderr line so far (JSON log lines parsed), or those keepLog takes
//
//   srv.sql('SELECT ...')  runs one statement on the store (sqlite3 or psql), answers its output
//   await testPostgres()   the suite's PostgreSQL server (stop, kill, start: see tests/lib/postgres.mjs)
//   srv.storedFiles('promociones')   names of the files stored in an upload area (promociones,
//                          soporte, broadcast, releases): on disk with SQLite, in the database with PostgreSQL
//   srv.plantFile(area, name, ageMs) / srv.plantedFileExists(area, name)   a file left as a crash
//                          leaves it (a ".<hex>.part" name: a partial write, or with PostgreSQL a partial copy)
//
// Options: { realtime: false, metrics: false (true: srv.metricsUrl, the scrape URL), users: true, exitPassword: 'salida-123' | null,
//            env: { ORBIA_...: '...' }, dataDir: reuse a directory,
//            keepLog: (line) => boolean, which lines srv.logs keeps (a benchmark's millions of request lines need not stay),
//            store: 'sqlite' | 'postgresql' (default: ORBIA_TEST_STORE, else sqlite),
//            postgresUrl: share another server's database (a second server of one deployment),
//            bin: another orbia-server executable (a benchmark's baseline build) }
// Ports are picked by the server itself (port 0), so suites run side by side.
// With PostgreSQL, the suite's process starts one private server (tests/lib/postgres.mjs)
// the first time it is needed and gives every test server a database of its own.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { BUILD_DIR } from './deps.mjs';
import { POSTGRES_SCRIPT, startPostgres } from './postgres.mjs';

export const SERVER_BIN = path.join(BUILD_DIR, 'server', 'orbia-server');

const START_TIMEOUT_MS = 20000;

export const TEST_STORE = process.env.ORBIA_TEST_STORE || 'sqlite';

// The store settings of each data directory whose server uses PostgreSQL, so
// sub-commands run on that directory reach the same database.
const storeEnvByDir = new Map();

let sharedPostgres = null;
let databases = 0;

/** This process's private PostgreSQL server (tests/lib/postgres.mjs), started on first use. */
export async function testPostgres() {
  await newPostgresDatabase();
  return sharedPostgres;
}

/** A new, empty database on this process's private PostgreSQL server; answers its URL. */
export async function newPostgresDatabase() {
  if (!sharedPostgres) {
    sharedPostgres = startPostgres();
    const pg = await sharedPostgres;
    // Synchronous, so it also runs when the suite ends by process.exit().
    process.once('exit', () => {
      spawnSync('bash', [POSTGRES_SCRIPT, 'stop', pg.dir]);
      fs.rmSync(pg.root, { recursive: true, force: true });
    });
  }
  const pg = await sharedPostgres;
  const name = `orbia_${process.pid}_${++databases}`;
  const r = spawnSync('psql', [pg.url, '-q', '-v', 'ON_ERROR_STOP=1', '-c', `CREATE DATABASE ${name}`], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`CREATE DATABASE failed: ${r.stderr}`);
  return pg.url.replace(/\/[^/]*$/, `/${name}`);
}

function baseEnv(dataDir, extra) {
  // The check of embedded links at a save is off unless a suite turns it on:
  // the links most suites save name outside sites, which are never reached.
  const env = { ...process.env, ORBIA_DATA_DIR: dataDir, ORBIA_PORT: '0', ORBIA_REALTIME_PORT: '0', ORBIA_LINK_CHECK_ENABLED: 'false' };
  for (const k of Object.keys(env)) if (k === 'ORBIA_CONFIG') delete env[k];
  return { ...env, ...(storeEnvByDir.get(dataDir) || {}), ...extra };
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
    return { body: new URLSearchParams(urlencoded).toString(), headers: { 'Content-Type': 'application/x-www-form-urlencoded' } };
  }
  return { body: undefined, headers: {} };
}

// Upload areas: the path clients address files by, and the folder under the
// data folder where SQLite deployments keep them.
const AREAS = {
  promociones: { prefix: 'uploads/promociones/', dir: ['site', 'uploads', 'promociones'] },
  soporte: { prefix: 'uploads/soporte/', dir: ['site', 'api', 'uploads', 'soporte'] },
  broadcast: { prefix: 'uploads/broadcast/', dir: ['site', 'api', 'uploads', 'broadcast'] },
  releases: { prefix: 'uploads/releases/', dir: ['site', 'api', 'uploads', 'releases'] },
};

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
      ...(this.options.metrics ? { ORBIA_METRICS_ENABLED: 'true', ORBIA_METRICS_PORT: '0' } : {}),
      ...(this.options.env || {}),
    });
    const proc = spawn(this.options.bin || SERVER_BIN, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.proc = proc;
    this.exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
    const wanted = new Set(['api', ...(this.options.realtime ? ['realtime'] : []), ...(this.options.metrics ? ['metrics'] : [])]);
    const lines = readline.createInterface({ input: proc.stderr });
    let started = false;
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`orbia-server did not start:\n${this.logText()}`)), START_TIMEOUT_MS);
      lines.on('line', (line) => {
        let entry = line;
        try {
          entry = JSON.parse(line);
        } catch {
          /* plain text line */
        }
        if (!this.options.keepLog || this.options.keepLog(entry)) this.logs.push(entry);
        if (entry && entry.event === 'listening' && wanted.has(entry.service)) {
          if (entry.service === 'metrics') {
            this.metricsUrl = entry.url;
          } else if (entry.service === 'api') {
            this.apiBase = entry.url;
            this.siteRoot = entry.url.replace(/\/api$/, '');
            this.origin = new URL(entry.url).origin;
            this.port = entry.port;
          } else {
            this.realtimeUrl = entry.url;
            this.realtimePort = entry.port;
          }
          wanted.delete(entry.service);
          if (wanted.size === 0) {
            clearTimeout(timer);
            started = true;
            resolve();
          }
        }
      });
      // Only while starting: a long run's log is not made into one text at its exit.
      this.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        if (!started) reject(new Error(`orbia-server exited (${code ?? signal}) while starting:\n${this.logText()}`));
      });
    });
  }

  /** Runs one SQL statement on the store this server uses; answers its output (unaligned, no headers). */
  sql(statement) {
    const r =
      this.store === 'postgresql'
        ? spawnSync('psql', [this.postgresUrl, '-tAq', '-v', 'ON_ERROR_STOP=1', '-c', statement], { encoding: 'utf8' })
        : spawnSync('sqlite3', [path.join(this.dataDir, 'orbia.db'), statement], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`SQL failed (${statement}): ${r.stderr}`);
    return r.stdout.trim();
  }

  storedFiles(area) {
    const { prefix, dir } = AREAS[area];
    if (this.store === 'postgresql') {
      const out = this.sql(`SELECT substr(ruta, ${prefix.length + 1}) FROM archivos WHERE starts_with(ruta, '${prefix}') ORDER BY 1`);
      return out ? out.split('\n') : [];
    }
    const folder = path.join(this.dataDir, ...dir);
    return fs.existsSync(folder) ? fs.readdirSync(folder).sort() : [];
  }

  // Where a planted file goes on disk: the area's folder, or with PostgreSQL
  // the folder of this server's copies (where partial fetches are left).
  plantedPath(area, name) {
    const { prefix, dir } = AREAS[area];
    return this.store === 'postgresql' ? path.join(this.dataDir, 'cache', prefix, name) : path.join(this.dataDir, ...dir, name);
  }

  plantFile(area, name, ageMs) {
    const partial = name.startsWith('.') && name.endsWith('.part');
    if (this.store === 'postgresql' && !partial) {
      const created = Math.floor((Date.now() - ageMs) / 1000);
      this.sql(
        `INSERT INTO archivos (ruta, objeto, bytes, creado) VALUES ('${AREAS[area].prefix}${name}', lo_from_bytea(0, 'resto'::bytea), 5, ${created})`
      );
      return;
    }
    const file = this.plantedPath(area, name);
    fs.writeFileSync(file, 'resto');
    const when = new Date(Date.now() - ageMs);
    fs.utimesSync(file, when, when);
  }

  plantedFileExists(area, name) {
    const partial = name.startsWith('.') && name.endsWith('.part');
    if (this.store === 'postgresql' && !partial) return this.storedFiles(area).includes(name);
    return fs.existsSync(this.plantedPath(area, name));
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
    try {
      parsed = JSON.parse(text);
    } catch {
      /* not JSON */
    }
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

  async kill() {
    await this.stopProcess('SIGKILL');
  }

  async close() {
    await this.stopProcess('SIGTERM');
    if (this.ownsDataDir) fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}

/** Starts orbia-server; see the top of this file. */
export async function startServer(options = {}) {
  const srv = new TestServer({ users: true, exitPassword: 'salida-123', realtime: false, store: TEST_STORE, ...options });
  srv.store = srv.options.store;
  if (srv.store === 'postgresql') {
    srv.postgresUrl = srv.options.postgresUrl || storeEnvByDir.get(srv.dataDir)?.ORBIA_POSTGRESQL_URL || (await newPostgresDatabase());
    storeEnvByDir.set(srv.dataDir, { ORBIA_STORE: 'postgresql', ORBIA_POSTGRESQL_URL: srv.postgresUrl });
  }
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
