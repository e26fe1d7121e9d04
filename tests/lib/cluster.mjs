// Several orbia-server nodes on one PostgreSQL store behind HAProxy with the
// shipped configuration (deploy/haproxy.cfg), for suites and benchmarks that
// run inside a private network namespace (tests/host/private-net.sh): the
// nodes listen on 127.0.0.11, .12, ... with the default ports, as the
// configuration expects, and the proxy on 127.0.0.10.
//
//   const pg = await startPostgres();
//   const cluster = await startCluster({ pg, nodes: 3 });
//   cluster.proxyUrl         'http://127.0.0.10:8080' (API under /orbia/api, realtime at /socket.io/)
//   cluster.nodes[i]         { name, address, apiBase, realtimeUrl, proc, logFile, logs(), kill(), start(), stop() }
//   cluster.admin            { username, password, token } (logged in through the proxy)
//   await cluster.call('login.php', { json: {...} })   through the proxy, like TestServer.call
//   await cluster.serverStates()   { 'api/node1': 'UP', 'realtime/node1': 'UP', ... } from the proxy's status
//   await cluster.close()
//
//   const realtime = followPageRealtime(page);  // a Chromium page's realtime connections, from before it loads:
//   realtime.current()       { url, node, sent: [frames], closed } of the open one whose node is known, or null
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SOURCE_DIR } from './deps.mjs';
import { SERVER_BIN } from './server.mjs';
import { waitUntil } from './wait.mjs';

export const HAPROXY_CONFIG = path.join(SOURCE_DIR, 'deploy', 'haproxy.cfg');
const PROXY_ADDRESS = '127.0.0.10';
/** Where clients reach the proxy (known before the cluster starts, e.g. to build a page for it). */
export const PROXY_URL = `http://${PROXY_ADDRESS}:8080`;
const STATS = `${PROXY_ADDRESS}:8404`;
// The shipped configuration names three nodes; fewer leave the rest down.
const CONFIG_NODES = 3;

/** Whether this process has a network namespace of its own (only a loopback device). */
export function inPrivateNetwork() {
  const r = spawnSync('ip', ['-o', 'link', 'show'], { encoding: 'utf8' });
  if (r.status !== 0) return false;
  const links = r.stdout.trim().split('\n').filter(Boolean);
  return links.length === 1 && /: lo:/.test(links[0]);
}

// Without a PostgreSQL server: the one SQLite node (a baseline for benchmarks).
function storeEnv(pg) {
  return pg ? { ORBIA_STORE: 'postgresql', ORBIA_POSTGRESQL_URL: pg.url } : { ORBIA_STORE: 'sqlite' };
}

class Node {
  constructor(index, { pg, dataDir, env }) {
    this.name = `node${index + 1}`;
    this.address = `127.0.0.${11 + index}`;
    this.apiBase = `http://${this.address}:47880/orbia/api`;
    this.readyUrl = `http://${this.address}:47880/readyz`;
    this.realtimeUrl = `http://${this.address}:47881`;
    this.dataDir = dataDir;
    this.env = {
      ...process.env,
      ...storeEnv(pg),
      ORBIA_DATA_DIR: dataDir,
      ORBIA_NODE_NAME: this.name,
      ORBIA_LISTEN_ADDRESS: this.address,
      ORBIA_PORT: '47880',
      ORBIA_REALTIME_LISTEN_ADDRESS: this.address,
      ORBIA_REALTIME_PORT: '47881',
      ...env,
    };
    delete this.env.ORBIA_CONFIG;
  }

  // The log goes to a file, as it would to the journal: a pipe read by this
  // process would hold the server up whenever this process is busy.
  async start() {
    this.logFile = path.join(this.dataDir, 'server.log');
    const fd = fs.openSync(this.logFile, 'a');
    const proc = spawn(SERVER_BIN, [], { env: this.env, stdio: ['ignore', 'ignore', fd] });
    fs.closeSync(fd);
    this.proc = proc;
    this.exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
    const from = this.logs().length;
    let exited = null;
    this.exited.then((e) => {
      exited = e;
    });
    await waitUntil(
      () => {
        if (exited) throw new Error(`${this.name} exited (${exited.code ?? exited.signal}) while starting:\n${this.logText()}`);
        const services = new Set(
          this.logs()
            .slice(from)
            .filter((l) => l.event === 'listening')
            .map((l) => l.service)
        );
        return services.has('api') && services.has('realtime');
      },
      { timeoutMs: 30000, intervalMs: 50, what: `${this.name} to start` }
    );
    return this;
  }

  /** Every line of the log so far (JSON lines parsed). */
  logs() {
    if (!this.logFile || !fs.existsSync(this.logFile)) return [];
    return fs
      .readFileSync(this.logFile, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        try {
          return JSON.parse(line);
        } catch {
          return { text: line };
        }
      });
  }

  logText(lines = 200) {
    return this.logs()
      .slice(-lines)
      .map((l) => JSON.stringify(l))
      .join('\n');
  }

  running() {
    return this.proc && this.proc.exitCode === null && this.proc.signalCode === null;
  }

  async signal(sig) {
    if (!this.running()) return;
    this.proc.kill(sig);
    await this.exited;
  }

  kill() {
    return this.signal('SIGKILL');
  }

  stop() {
    return this.signal('SIGTERM');
  }

  /** The status /readyz answers (0 when nothing answers). */
  async readiness() {
    try {
      const r = await fetch(this.readyUrl, { signal: AbortSignal.timeout(3000) });
      return r.status;
    } catch {
      return 0;
    }
  }
}

class Cluster {
  constructor(pg, root) {
    this.pg = pg;
    this.root = root;
    this.proxyUrl = PROXY_URL;
    this.apiBase = `${this.proxyUrl}/orbia/api`;
    this.nodes = [];
    this.proxyLogs = [];
  }

  runCommand(args, input) {
    // On SQLite the commands work on the one node's file.
    const dataDir = path.join(this.root, this.pg ? 'admin' : 'node1');
    const env = { ...process.env, ...storeEnv(this.pg), ORBIA_DATA_DIR: dataDir };
    delete env.ORBIA_CONFIG;
    const r = spawnSync(SERVER_BIN, args, { env, input, encoding: 'utf8', timeout: 60000 });
    if (r.status !== 0) throw new Error(`orbia-server ${args.join(' ')} failed: ${r.stderr}`);
    return r.stdout;
  }

  startProxy() {
    const env = { ...process.env, ORBIA_PROXY_LISTEN: `${PROXY_ADDRESS}:8080`, ORBIA_PROXY_STATS: STATS };
    for (let i = 0; i < CONFIG_NODES; ++i) env[`ORBIA_NODE${i + 1}`] = `127.0.0.${11 + i}`;
    const proc = spawn('haproxy', ['-db', '-f', HAPROXY_CONFIG], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.proxy = proc;
    this.proxyExited = new Promise((resolve) => proc.once('exit', resolve));
    proc.stderr.on('data', (b) => {
      this.proxyLogs.push(b.toString());
      if (this.proxyLogs.length > 2000) this.proxyLogs.shift();
    });
  }

  /** Each server's state as the proxy's status page shows it ('api/node1' -> 'UP', 'DOWN', ...). */
  async serverStates() {
    try {
      const r = await fetch(`http://${STATS}/stats;csv`, { signal: AbortSignal.timeout(3000) });
      const lines = (await r.text()).split('\n');
      const header = lines[0].replace(/^# /, '').split(',');
      const status = header.indexOf('status');
      const check = header.indexOf('check_status');
      const out = {};
      for (const line of lines.slice(1)) {
        const cols = line.split(',');
        if (cols.length < status || !/^node\d+$/.test(cols[1])) continue;
        // A server counts as up once a check passed (HAProxy starts them up, unchecked).
        const state = cols[status].split(' ')[0];
        out[`${cols[0]}/${cols[1]}`] = state === 'UP' && cols[check] !== 'L7OK' ? 'UNCHECKED' : state;
      }
      return out;
    } catch {
      return null;
    }
  }

  /** Waits until the proxy sees exactly the running nodes up, in both backends. */
  async waitForProxy(what = 'the proxy to see the running nodes', timeoutMs = 30000) {
    const up = new Set(this.nodes.filter((n) => n.running()).map((n) => n.name));
    let states = null;
    await waitUntil(
      async () => {
        states = await this.serverStates();
        if (!states) return false;
        for (let i = 0; i < CONFIG_NODES; ++i) {
          const name = `node${i + 1}`;
          for (const backend of ['api', 'realtime']) {
            const state = states[`${backend}/${name}`];
            if (up.has(name) ? state !== 'UP' : state === 'UP') return false;
          }
        }
        return true;
      },
      { timeoutMs, intervalMs: 100, what }
    ).catch((e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(states)}; proxy: ${this.proxyLogs.slice(-20).join('')}`);
    });
  }

  async call(script, { method, query, token, headers = {}, json, form, base } = {}) {
    const url = new URL(`${base || this.apiBase}/${script}`);
    for (const [k, v] of Object.entries(query || {})) url.searchParams.set(k, String(v));
    const h = { ...headers };
    let body;
    if (json !== undefined) {
      body = JSON.stringify(json);
      h['Content-Type'] = 'application/json';
    } else if (form !== undefined) {
      body = new URLSearchParams(form).toString();
      h['Content-Type'] = 'application/x-www-form-urlencoded';
    }
    if (token) h.Authorization = `Bearer ${token}`;
    const res = await fetch(url, {
      method: method || (body === undefined ? 'GET' : 'POST'),
      headers: h,
      body,
      signal: AbortSignal.timeout(10000),
    });
    const text = await res.text();
    let parsed = null;
    try {
      parsed = JSON.parse(text);
    } catch {
      /* not JSON */
    }
    return { status: res.status, body: parsed, text, headers: res.headers };
  }

  async close() {
    await Promise.all(this.nodes.map((n) => n.stop()));
    // For a look after a failure: ORBIA_CLUSTER_LOGS=DIR keeps every node's log there.
    if (process.env.ORBIA_CLUSTER_LOGS) {
      fs.mkdirSync(process.env.ORBIA_CLUSTER_LOGS, { recursive: true });
      for (const n of this.nodes) fs.copyFileSync(n.logFile, path.join(process.env.ORBIA_CLUSTER_LOGS, `${n.name}.log`));
    }
    if (this.proxy && this.proxy.exitCode === null) {
      this.proxy.kill('SIGTERM');
      await this.proxyExited;
    }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

/** Follows the realtime (Socket.IO over WebSocket) connections of a
 *  playwright-core page; call it before the page loads. Each connection's node
 *  is read from the session id of its opening packet ("node2.xxxx"). */
export function followPageRealtime(page) {
  const connections = [];
  page.on('websocket', (ws) => {
    if (!new URL(ws.url()).pathname.startsWith('/socket.io/')) return;
    const c = { url: ws.url(), node: null, sent: [], closed: false };
    connections.push(c);
    ws.on('framereceived', ({ payload }) => {
      // Engine.IO's open packet: 0{"sid":"node2.xxxx",...}
      if (c.node === null && typeof payload === 'string' && payload.startsWith('0{')) {
        c.node = String(JSON.parse(payload.slice(1)).sid).split('.')[0];
      }
    });
    ws.on('framesent', ({ payload }) => {
      if (typeof payload === 'string') c.sent.push(payload);
    });
    for (const end of ['close', 'socketerror']) {
      ws.on(end, () => {
        c.closed = true;
      });
    }
  });
  return {
    connections,
    current: () => connections.findLast((c) => !c.closed && c.node !== null) ?? null,
  };
}

/** Starts `nodes` nodes on `pg` behind the proxy, with an administrator; see the top of this file.
 *  `pg: null` starts one node on its own SQLite file instead. */
export async function startCluster({ pg, nodes = 3, env = {} }) {
  if (nodes > CONFIG_NODES) throw new Error(`deploy/haproxy.cfg names ${CONFIG_NODES} nodes`);
  if (!pg && nodes !== 1) throw new Error('several nodes need PostgreSQL');
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-cluster-'));
  const cluster = new Cluster(pg, root);
  try {
    // The schema is made once, before the nodes start side by side.
    fs.mkdirSync(path.join(root, pg ? 'admin' : 'node1'), { recursive: true });
    cluster.runCommand(['check-store']);
    const password = `clave-admin-${Math.random().toString(36).slice(2, 10)}`;
    cluster.runCommand(['create-user', 'admin', '--role', 'administrador'], `${password}\n`);
    for (let i = 0; i < nodes; ++i) {
      const dataDir = path.join(root, `node${i + 1}`);
      fs.mkdirSync(dataDir, { recursive: true });
      cluster.nodes.push(new Node(i, { pg, dataDir, env }));
    }
    await Promise.all(cluster.nodes.map((n) => n.start()));
    cluster.startProxy();
    await cluster.waitForProxy();
    const login = await cluster.call('login.php', { json: { username: 'admin', password } });
    if (!login.body?.success) throw new Error(`login through the proxy failed: ${login.text}`);
    cluster.admin = { username: 'admin', password, token: login.body.user.token };
  } catch (e) {
    await cluster.close();
    throw e;
  }
  return cluster;
}
