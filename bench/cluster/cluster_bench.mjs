// Several nodes against one: broadcast delivery to a large fleet and memory
// per connection, and promociones.php throughput through HAProxy, for
//   - the single node on SQLite (the default deployment, the baseline),
//   - one node on PostgreSQL,
//   - three nodes on one PostgreSQL,
// each started as shipped (tests/lib/cluster.mjs: deploy/haproxy.cfg, default
// ports, one address per node) inside the private network namespace that
// run.sh provides. Run through bench/cluster/run.sh.
//   node cluster_bench.mjs [--clients 19500] [--rounds 10] [--client-procs 4] [--duration 10]
//                          [--connections 128] [--threads 4] [--promotions 50]
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import { startCluster, inPrivateNetwork } from '../../tests/lib/cluster.mjs';
import { startPostgres } from '../../tests/lib/postgres.mjs';
import { cppFleet, rawStaffSocket } from '../realtime/clients.mjs';

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const clients = Number(arg('clients', '19500'));
const rounds = Number(arg('rounds', '10'));
const clientProcs = Number(arg('client-procs', '4'));
const duration = Number(arg('duration', '10'));
const connections = Number(arg('connections', '128'));
const threads = Number(arg('threads', '4'));
const promotions = Number(arg('promotions', '50'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pss = (pid) => Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m)[1]) * 1024;

if (!inPrivateNetwork()) {
  console.error('cluster_bench: run it through bench/cluster/run.sh (a private network namespace)');
  process.exit(2);
}

const fleet = (host, count) => cppFleet(47881, count, host);

async function broadcast(cluster) {
  const nodes = cluster.nodes;
  // Warm-up: the code serving a connection is paged in by the first ones.
  const warm = nodes.map((n) => fleet(n.address, 50));
  await Promise.all(warm.map((w) => w.ready));
  for (const w of warm) w.quit();
  await sleep(1500);
  const idle = nodes.map((n) => pss(n.proc.pid));
  // Workstations spread evenly, as the proxy's least-connections balance does.
  const per = Math.ceil(clients / clientProcs);
  const procs = [];
  for (let i = 0; i < clientProcs; ++i) procs.push(fleet(nodes[i % nodes.length].address, Math.min(per, clients - i * per)));
  await Promise.all(procs.map((p) => p.ready));
  await sleep(3000);
  const loaded = nodes.map((n) => pss(n.proc.pid));
  const staff = await rawStaffSocket(nodes[0].address, 47881);
  const completion = [];
  const p50 = [];
  const p99 = [];
  for (let r = 0; r < rounds; ++r) {
    const marker = `bench-${r}-${crypto.randomUUID()}`;
    const done = Promise.all(procs.map((p) => p.measure(marker)));
    await sleep(100); // every client has the marker before it is sent
    const t0 = process.hrtime.bigint();
    staff.send(
      `42["enviar_mensaje_global",${JSON.stringify({
        mensaje: marker,
        imagen_url: null,
        duracion_pantalla: 5,
        token: cluster.admin.token,
      })}]`
    );
    const results = await done;
    const ms = (ns) => Number(ns - t0) / 1e6;
    completion.push(Math.max(...results.map((x) => ms(x[0]))));
    p50.push(median(results.map((x) => ms(x[1]))));
    p99.push(Math.max(...results.map((x) => ms(x[2]))));
    await sleep(300);
  }
  staff.terminate();
  for (const p of procs) p.quit();
  await sleep(1000);
  const grown = loaded.reduce((sum, l, i) => sum + (l - idle[i]), 0);
  return { p50: median(p50), p99: median(p99), completion: median(completion), perConn: grown / clients };
}

function wrk(url) {
  return new Promise((resolve, reject) => {
    const p = spawn('wrk', ['-t', String(threads), '-c', String(connections), '-d', `${duration}s`, '--latency', url], {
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

async function throughput(cluster) {
  for (let i = 0; i < promotions; ++i) {
    const r = await cluster.call('promociones.php', {
      token: cluster.admin.token,
      form: { titulo: `Promoción ${i + 1}`, mensaje: 'Oferta de la semana' },
    });
    if (r.status !== 200) throw new Error(`seeding a promotion failed: ${r.text}`);
  }
  await wrk(`${cluster.apiBase}/promociones.php`); // warm
  return wrk(`${cluster.apiBase}/promociones.php`);
}

const CONFIGS = [
  { name: 'SQLite, 1 node', pg: false, nodes: 1 },
  { name: 'PostgreSQL, 1 node', pg: true, nodes: 1 },
  { name: 'PostgreSQL, 3 nodes', pg: true, nodes: 3 },
];

const rows = [];
for (const c of CONFIGS) {
  process.stderr.write(`${c.name}: starting\n`);
  const pg = c.pg ? await startPostgres() : null;
  const cluster = await startCluster({ pg, nodes: c.nodes });
  try {
    process.stderr.write(`${c.name}: broadcast to ${clients}\n`);
    const b = await broadcast(cluster);
    process.stderr.write(`${c.name}: promociones.php through the proxy\n`);
    const t = await throughput(cluster);
    rows.push({ ...c, ...b, ...t });
  } finally {
    await cluster.close();
    if (pg) await pg.close();
  }
}

const base = rows[0];
console.log(
  `\n${clients} WebSocket workstations (C++ clients in ${clientProcs} processes, spread evenly over the nodes), ` +
    `one alert from a staff socket on node1, ${rounds} rounds (median of rounds); ` +
    `promociones.php (${promotions} promotions) through HAProxy, wrk -t${threads} -c${connections} -d${duration}s; ` +
    `${os.cpus().length} CPUs shared by everything, load ${os.loadavg()[0].toFixed(1)}`
);
console.log(
  '| configuration | delivery p50 | delivery p99 | last delivery | memory per connection (all nodes) | promociones.php req/s | p99 | vs SQLite |'
);
console.log('|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(
    `| ${r.name} | ${r.p50.toFixed(1)} ms | ${r.p99.toFixed(1)} ms | ${r.completion.toFixed(1)} ms | ` +
      `${(r.perConn / 1024).toFixed(1)} KiB | ${Math.round(r.rps)}${r.errors ? ` (${r.errors} errors)` : ''} | ` +
      `${r.latencyP99.toFixed(2)} ms | ${(r.rps / base.rps).toFixed(2)}x |`
  );
}
