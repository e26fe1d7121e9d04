// Several nodes against one, and against the reference: see run.sh for what
// each figure means. Run through bench/cluster/run.sh (a private network
// namespace, since the shipped proxy configuration names fixed addresses).
//   node cluster_bench.mjs [--sizes 1000,5000,20000] [--rounds 10] [--client-procs 6]
//                          [--variants proxy,direct] [--only orbia,sqlite,reference]
//                          [--throughput-rounds 5] [--duration 10] [--connections 128]
//                          [--threads 4] [--promotions 50]
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startCluster, inPrivateNetwork, HAPROXY_CONFIG } from '../../tests/lib/cluster.mjs';
import { startPostgres } from '../../tests/lib/postgres.mjs';
import { waitUntil } from '../../tests/lib/wait.mjs';
import { cppFleet, rawStaffSocket } from '../realtime/clients.mjs';
import { requireWeb } from '../realtime/reference-relay.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const list = (name, def) => arg(name, def).split(',').filter(Boolean);
const sizes = list('sizes', '1000,5000,20000')
  .map(Number)
  .sort((a, b) => a - b);
const rounds = Number(arg('rounds', '10'));
const clientProcs = Number(arg('client-procs', '6'));
const variants = list('variants', 'proxy,direct');
const only = list('only', 'sqlite,orbia,reference');
const throughputRounds = Number(arg('throughput-rounds', '5'));
const duration = Number(arg('duration', '10'));
const connections = Number(arg('connections', '128'));
const threads = Number(arg('threads', '4'));
const promotions = Number(arg('promotions', '50'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pss = (pid) => Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)[1]) * 1024;
const load = () => os.loadavg()[0].toFixed(1);
const log = (text) => process.stderr.write(`cluster_bench: ${text} (load ${load()})\n`);

if (!inPrivateNetwork()) {
  console.error('cluster_bench: run it through bench/cluster/run.sh (a private network namespace)');
  process.exit(2);
}

// Every process here (each node, each proxy) has this many descriptors. A
// node holds one per connection, a proxy two (the workstation's and the
// node's), so a single node stops short of the limit and the proxied
// variant runs enough HAProxy processes to hold the fleet.
const fdLimit = Number(fs.readFileSync('/proc/self/limits', 'utf8').match(/^Max open files\s+(\d+)/m)[1]);
const perNodeMax = fdLimit - 500;
const perProxyMax = Math.floor((fdLimit - 1000) / 2);
const NODE_ADDRESSES = ['127.0.0.11', '127.0.0.12', '127.0.0.13'];
const REALTIME_PORT = 47881;

// ---- HAProxy processes for the workstations, with the shipped configuration

// Every running node checked up and every other one down, in both
// backends: HAProxy starts with all servers up, unchecked, and would send
// clients to absent nodes.
async function proxyUp(stats, running) {
  try {
    const r = await fetch(`http://${stats}/stats;csv`, { signal: AbortSignal.timeout(3000) });
    const lines = (await r.text()).split('\n');
    const header = lines[0].replace(/^# /, '').split(',');
    const [status, check] = [header.indexOf('status'), header.indexOf('check_status')];
    const servers = lines.map((l) => l.split(',')).filter((c) => ['api', 'realtime'].includes(c[0]) && /^node\d+$/.test(c[1]));
    return servers.every((c) => (running.includes(c[1]) ? c[status] === 'UP' && c[check] === 'L7OK' : c[status] === 'DOWN'));
  } catch {
    return false;
  }
}

/** `count` HAProxy processes on 127.0.0.<first>, ... that see the first `nodeCount` nodes
 *  (the configuration's other servers name addresses where nothing listens). */
async function startProxies(count, nodeCount, first = 20) {
  const proxies = [];
  for (let i = 0; i < count; ++i) {
    const address = `127.0.0.${first + i}`;
    const env = { ...process.env, ORBIA_PROXY_LISTEN: `${address}:8080`, ORBIA_PROXY_STATS: `${address}:8404` };
    NODE_ADDRESSES.forEach((a, j) => (env[`ORBIA_NODE${j + 1}`] = j < nodeCount ? a : `127.0.0.${90 + j}`));
    const proc = spawn('haproxy', ['-db', '-f', HAPROXY_CONFIG], { env, stdio: ['ignore', 'ignore', 'ignore'] });
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    proxies.push({ address, port: 8080, proc, stop: () => (proc.kill('SIGTERM'), exited) });
  }
  const running = NODE_ADDRESSES.slice(0, nodeCount).map((_, j) => `node${j + 1}`);
  await waitUntil(async () => (await Promise.all(proxies.map((p) => proxyUp(`${p.address}:8404`, running)))).every(Boolean), {
    timeoutMs: 60000,
    intervalMs: 200,
    what: 'the proxies to see the nodes',
  });
  return proxies;
}

// ---- The two systems: { nodes: [{ pid, address }], token, close() }

async function startOrbia(store, nodeCount) {
  const pg = store === 'postgresql' ? await startPostgres() : null;
  const cluster = await startCluster({ pg, nodes: nodeCount });
  return {
    nodes: cluster.nodes.map((n) => ({ pid: n.proc.pid, address: n.address })),
    token: cluster.admin.token,
    cluster,
    async close() {
      await cluster.close();
      if (pg) await pg.close();
    },
  };
}

function startReferenceNode(name, address, url, tokensFile) {
  const proc = spawn(process.execPath, [path.join(here, 'reference-node.mjs'), name, address, url, tokensFile], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      if (line.includes('"event":"listening"')) {
        resolve({ pid: proc.pid, address, stop: () => (proc.kill('SIGTERM'), exited) });
      }
    });
    proc.once('exit', (code) => reject(new Error(`reference node ${name} exited ${code}`)));
  });
}

async function startReference(nodeCount) {
  const pg = await startPostgres();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-cluster-ref-'));
  const token = crypto.randomBytes(32).toString('base64url');
  const tokensFile = path.join(dir, 'staff-tokens.json');
  const digest = crypto.createHash('sha256').update(token).digest('hex');
  fs.writeFileSync(tokensFile, JSON.stringify({ sessions: [{ token_sha256: digest, id: 1, username: 'bench', role: 'administrador' }] }));
  // The adapter keeps large packets in this table (its documented setup).
  const client = new (requireWeb('pg').Client)({ connectionString: pg.url });
  await client.connect();
  await client.query(
    'CREATE TABLE IF NOT EXISTS socket_io_attachments (id bigserial UNIQUE, created_at timestamptz DEFAULT NOW(), payload bytea)'
  );
  await client.end();
  const nodes = await Promise.all(
    NODE_ADDRESSES.slice(0, nodeCount).map((a, i) => startReferenceNode(`node${i + 1}`, a, pg.url, tokensFile))
  );
  return {
    nodes,
    token,
    async close() {
      await Promise.all(nodes.map((n) => n.stop()));
      await pg.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

const SYSTEMS = {
  sqlite: { label: 'orbia-server, SQLite', start: () => startOrbia('sqlite', 1), nodes: [1] },
  orbia: { label: 'orbia-server, PostgreSQL', start: (n) => startOrbia('postgresql', n), nodes: [1, 3] },
  reference: { label: 'socket.io 4.7.2 + postgres-adapter', start: (n) => startReference(n), nodes: [1, 3] },
};

// ---- Broadcast: workstations spread evenly over the targets

function spreadFleet(targets, total, prefix) {
  const perTarget = Math.max(1, Math.ceil(clientProcs / targets.length));
  const procs = [];
  targets.forEach((t, ti) => {
    const share = Math.floor(total / targets.length) + (ti < total % targets.length ? 1 : 0);
    for (let k = 0; k < perTarget; ++k) {
      const count = Math.floor(share / perTarget) + (k < share % perTarget ? 1 : 0);
      if (count > 0) procs.push(cppFleet(t.port, count, t.address, `${prefix}-${ti}-${k}`));
    }
  });
  return procs;
}

async function broadcast(system, n, variant) {
  const { nodes } = system;
  const proxies = variant === 'proxy' ? await startProxies(Math.ceil(n / perProxyMax), nodes.length) : [];
  const targets = variant === 'proxy' ? proxies : nodes.map((x) => ({ address: x.address, port: REALTIME_PORT }));
  let procs = [];
  try {
    // Warm-up: the code serving a connection is paged in (and, on Node,
    // compiled) by the first ones; that is not a per-connection cost.
    const warm = spreadFleet(targets, 50 * nodes.length, `warm-${variant}-${n}`);
    await Promise.all(warm.map((w) => w.ready));
    for (const w of warm) w.quit();
    await sleep(1500);
    // The nodes' idle memory is taken once, before the first fleet: an
    // allocator keeps (and reuses) what a fleet that left had, so an idle
    // figure taken later would hide a fleet's cost. Sizes go up, so each
    // fleet needs at least what the ones before it had.
    system.idle ??= nodes.map((x) => pss(x.pid));
    const { idle } = system;
    const idleProxy = proxies.map((p) => pss(p.proc.pid));
    procs = spreadFleet(targets, n, `ws-${variant}-${n}`);
    await Promise.all(procs.map((p) => p.ready));
    await sleep(3000);
    const grown = nodes.reduce((sum, x, i) => sum + pss(x.pid) - idle[i], 0);
    const proxyGrown = proxies.reduce((sum, p, i) => sum + pss(p.proc.pid) - idleProxy[i], 0);
    const staff = await rawStaffSocket(nodes[0].address, REALTIME_PORT);
    const [p50, p99, last] = [[], [], []];
    for (let r = 0; r < rounds; ++r) {
      const marker = `bench-${r}-${crypto.randomUUID()}`;
      const measuring = procs.map((p) => p.measure(marker));
      await Promise.all(measuring.map((m) => m.armed));
      const t0 = process.hrtime.bigint();
      const alert = { mensaje: marker, imagen_url: null, duracion_pantalla: 5, token: system.token };
      staff.send(`42["enviar_mensaje_global",${JSON.stringify(alert)}]`);
      const results = await Promise.race([
        Promise.all(measuring),
        sleep(120000).then(() => Promise.reject(new Error(`round ${r + 1}: the alert did not reach all ${n} workstations`))),
      ]);
      const ms = (ns) => Number(ns - t0) / 1e6;
      last.push(Math.max(...results.map((x) => ms(x[0]))));
      p50.push(median(results.map((x) => ms(x[1]))));
      p99.push(Math.max(...results.map((x) => ms(x[2]))));
      await sleep(300);
    }
    staff.terminate();
    for (const p of procs) p.quit();
    await sleep(1500);
    return {
      p50: median(p50),
      p99: median(p99),
      last: median(last),
      perConn: grown / n,
      proxyPerConn: proxies.length ? proxyGrown / n : null,
      proxies: proxies.length,
    };
  } finally {
    // After a failure some client processes may still hold their connections.
    for (const p of procs) {
      try {
        process.kill(p.pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
    }
    await Promise.all(proxies.map((p) => p.stop()));
  }
}

// ---- promociones.php through the shipped proxy

function wrk(url, seconds = duration) {
  return new Promise((resolve, reject) => {
    const p = spawn('wrk', ['-t', String(threads), '-c', String(connections), '-d', `${seconds}s`, '--latency', url], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    p.stdout.on('data', (b) => {
      out += b;
    });
    p.once('exit', (code) => {
      if (code !== 0) return reject(new Error(`wrk exited ${code}`));
      const rps = Number(out.match(/Requests\/sec:\s+([\d.]+)/)[1]);
      const p99 = out.match(/\s99%\s+([\d.]+)(us|ms|s)/);
      const scale = { us: 0.001, ms: 1, s: 1000 }[p99[2]];
      const errors = out.match(/Non-2xx or 3xx responses: (\d+)/);
      resolve({ rps, latencyP99: Number(p99[1]) * scale, errors: errors ? Number(errors[1]) : 0 });
    });
  });
}

async function seedPromotions(cluster) {
  for (let i = 0; i < promotions; ++i) {
    const r = await cluster.call('promociones.php', {
      token: cluster.admin.token,
      form: { titulo: `Promoción ${i + 1}`, mensaje: 'Oferta de la semana' },
    });
    if (r.status !== 200) throw new Error(`seeding a promotion failed: ${r.text}`);
  }
}

// One round: a short warm-up, then the measured run.
async function throughputRound(apiBase) {
  const url = `${apiBase}/promociones.php`;
  await wrk(url, 2);
  return { ...(await wrk(url)), load: os.loadavg()[0] };
}

// The 1- and 3-node figures come from one three-node cluster behind two
// HAProxy processes with the shipped configuration, one that sees node1
// alone and one that sees all three, their rounds interleaved so that a
// change of load on the shared machine falls on both alike.
async function throughputPostgres() {
  const system = await startOrbia('postgresql', 3);
  const proxies = [];
  try {
    await seedPromotions(system.cluster);
    for (const count of [1, 3]) proxies[count] = (await startProxies(1, count, 29 + count))[0];
    const out = { 1: [], 3: [] };
    for (let r = 0; r < throughputRounds; ++r) {
      for (const count of r % 2 ? [1, 3] : [3, 1]) {
        log(`promociones.php, PostgreSQL, ${count} node(s), round ${r + 1}`);
        out[count].push(await throughputRound(`http://${proxies[count].address}:8080/orbia/api`));
      }
    }
    return out;
  } finally {
    await Promise.all(proxies.filter(Boolean).map((p) => p.stop()));
    await system.close();
  }
}

async function throughputSqlite() {
  const system = await startOrbia('sqlite', 1);
  try {
    await seedPromotions(system.cluster);
    const out = [];
    for (let r = 0; r < throughputRounds; ++r) {
      log(`promociones.php, SQLite, round ${r + 1}`);
      out.push(await throughputRound(system.cluster.apiBase));
    }
    return out;
  } finally {
    await system.close();
  }
}

// ---- The run

const startLoad = load();
const started = Date.now();
const rows = [];
for (const nodeCount of [1, 3]) {
  for (const key of only) {
    const sys = SYSTEMS[key];
    if (!sys || !sys.nodes.includes(nodeCount)) continue;
    log(`${sys.label}, ${nodeCount} node(s): starting`);
    const system = await sys.start(nodeCount);
    try {
      for (const size of sizes) {
        const n = Math.min(size, perNodeMax * nodeCount);
        for (const variant of variants) {
          log(`${sys.label}, ${nodeCount} node(s), ${n} workstations, ${variant}`);
          const row = { label: sys.label, key, nodeCount, size, n, variant, load: load() };
          try {
            rows.push({ ...row, ...(await broadcast(system, n, variant)) });
          } catch (e) {
            // One size the machine cannot hold does not lose the others' figures.
            log(`${sys.label}, ${nodeCount} node(s), ${n} workstations, ${variant}: ${e.message}`);
            rows.push({ ...row, error: e.message });
          }
        }
      }
    } finally {
      await system.close();
    }
  }
}
const kib = (b) => `${(b / 1024).toFixed(1)} KiB`;
const cpus = os.cpus().length;
console.log(
  `\n## Broadcast: one alert from a staff socket on node1 to every workstation\n` +
    `C++ clients registered as workstations, ${clientProcs} client processes spread evenly; ${rounds} rounds, median of rounds; ` +
    `descriptor limit ${fdLimit} per process; ${cpus} CPUs shared with everything else on the machine; ` +
    `load average (1 min) ${startLoad} at the start, ${load()} at the end, ${Math.round((Date.now() - started) / 60000)} min.\n` +
    `"proxy": workstations connect to HAProxy with deploy/haproxy.cfg (several HAProxy processes where one lacks descriptors); ` +
    `"direct": workstations connect to the nodes' realtime port, spread evenly as the proxy's least-connections balance does.`
);
console.log(
  '| system | nodes | workstations | variant | delivery p50 | delivery p99 | last delivery | node memory per connection | proxy memory per connection | p50 vs ours (PostgreSQL) | load |'
);
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  const ours = rows.find((o) => !o.error && o.key === 'orbia' && o.nodeCount === r.nodeCount && o.n === r.n && o.variant === r.variant);
  if (r.error) {
    console.log(`| ${r.label} | ${r.nodeCount} | ${r.n} | ${r.variant} | failed: ${r.error} | | | | | | ${r.load} |`);
    continue;
  }
  const proxy = r.proxyPerConn === null ? '—' : `${kib(r.proxyPerConn)} (${r.proxies} HAProxy)`;
  console.log(
    `| ${r.label} | ${r.nodeCount} | ${r.n} | ${r.variant} | ${r.p50.toFixed(1)} ms | ${r.p99.toFixed(1)} ms | ` +
      `${r.last.toFixed(1)} ms | ${kib(r.perConn)} | ${proxy} | ${ours ? `${(r.p50 / ours.p50).toFixed(2)}x` : '—'} | ${r.load} |`
  );
}

const tput = only.includes('orbia') ? await throughputPostgres() : null;
const tputSqlite = only.includes('sqlite') ? await throughputSqlite() : null;

const summary = (runs) => ({
  rps: median(runs.map((x) => x.rps)),
  p99: median(runs.map((x) => x.latencyP99)),
  errors: runs.reduce((s, x) => s + x.errors, 0),
  all: runs.map((x) => Math.round(x.rps)).join(', '),
  load: runs.map((x) => x.load.toFixed(1)).join(', '),
});
if (tput || tputSqlite) {
  console.log(
    `\n## promociones.php (${promotions} promotions) through HAProxy (deploy/haproxy.cfg), wrk -t${threads} -c${connections} -d${duration}s\n` +
      `${throughputRounds} rounds each, median; PostgreSQL: one three-node cluster, its HAProxy seeing node1 alone or all three, rounds interleaved; SQLite in a run of its own.`
  );
  console.log('| store | nodes | req/s (median) | every round | p99 latency | errors | vs 1 node | load per round |');
  console.log('|---|---|---|---|---|---|---|---|');
  const one = tput ? summary(tput[1]) : null;
  const line = (store, nodes, s) =>
    console.log(
      `| ${store} | ${nodes} | ${Math.round(s.rps)} | ${s.all} | ${s.p99.toFixed(2)} ms | ${s.errors} | ` +
        `${one ? `${(s.rps / one.rps).toFixed(2)}x` : '—'} | ${s.load} |`
    );
  if (tputSqlite) line('SQLite', 1, summary(tputSqlite));
  if (tput) {
    line('PostgreSQL', 1, one);
    line('PostgreSQL', 3, summary(tput[3]));
  }
}
