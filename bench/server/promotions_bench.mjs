// promociones.php at today's size (500 promotions) and at ten times it and
// more (10,000), under wrk load, side by side with the same JSON served as a
// static file by nginx on loopback: nginx with as many workers as the server
// has event loops, and with one per core. At 1 and 8 wrk threads, 64
// connections, with and without 1,000 idle connections held open. Then, per
// size: the time to render the list again after an edit (the server's own
// figure) and until the edit is answered, the server's memory beside the
// list's size, and the cold start (first list answer after launch) with
// 5,000 devices, against an empty store started the same way.
//
//   node bench/server/promotions_bench.mjs [--sizes 500,1000,10000] [--load-sizes 500,10000] [--rounds 2] [--duration 5] [--connections 64]
//       [--threads 1,8] [--idle 1000] [--edits 7] [--starts 7] [--devices 5000] [--baseline path/to/orbia-server]
//
// The first 500 promotions (and 100 devices) are made through the API as
// the editor makes them; larger stores repeat those rows in SQLite with new
// titles and positions, since the API takes about a minute per thousand.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { SERVER_BIN, startServer } from '../../tests/lib/server.mjs';
import { coldStart, get, launch, table, tokenFor } from './launch.mjs';
import { API_DEVICES, emptyStore, growStore, seedStore } from './seed.mjs';
import { benchOptions, median, wrk as runWrk } from './wrk.mjs';

const { args } = benchOptions();
const list = (v, d) =>
  String(v ?? d)
    .split(',')
    .map(Number);
const SIZES = list(args.sizes, '500,1000,10000');
// The sizes measured under load; the others only for rendering and memory.
const LOAD_SIZES = list(args['load-sizes'], '500,10000');
const ROUNDS = Number(args.rounds || 2);
const DURATION = Number(args.duration || 5);
const CONNECTIONS = Number(args.connections || 64);
const THREADS = list(args.threads, '1,8');
const IDLE = Number(args.idle ?? 1000);
const EDITS = Number(args.edits || 7);
const STARTS = Number(args.starts || 7);
const DEVICES = Number(args.devices ?? 5000);
// Another build's orbia-server (e.g. main's) measured beside this one for
// the edits and the cold start.
const BASELINE = args.baseline || process.env.ORBIA_BASELINE_SERVER || '';
const CORES = os.cpus().length;
// orbia-server runs one event loop per core unless its settings say otherwise.
const LOOPS = CORES;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024 * 1024;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One wrk run at the bench's connections and duration.
const wrk = (url, threads) => runWrk(url, { threads, connections: Math.max(CONNECTIONS, threads), duration: DURATION });

// Connections that send nothing; whichever the server closes is opened again.
function idleClients(url, count) {
  const { hostname, port } = new URL(url);
  const sockets = new Set();
  let running = true;
  let connected = 0;
  const open = () => {
    if (!running) return;
    const s = net.connect(Number(port), hostname);
    sockets.add(s);
    s.on('error', () => {});
    s.once('connect', () => {
      connected += 1;
    });
    s.once('close', () => {
      sockets.delete(s);
      if (running) setTimeout(open, 10);
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    async ready() {
      const until = Date.now() + 30000;
      while (connected < count && Date.now() < until) await sleep(50);
    },
    stop() {
      running = false;
      for (const s of sockets) s.destroy();
    },
  };
}

const rssBytes = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

function nginxConf(work, root, port, workers) {
  return `
worker_processes ${workers};
daemon off;
pid ${work}/nginx-${port}.pid;
error_log ${work}/error-${port}.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path ${work}/tmp;
  proxy_temp_path ${work}/tmp;
  fastcgi_temp_path ${work}/tmp;
  uwsgi_temp_path ${work}/tmp;
  scgi_temp_path ${work}/tmp;
  keepalive_requests 1000;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:${port};
    location / { root ${root}; default_type application/json; }
  }
}`;
}

async function startNginx(work, root, workers, body) {
  const port = await freePort();
  const conf = path.join(work, `nginx-${port}.conf`);
  fs.writeFileSync(conf, nginxConf(work, root, port, workers));
  const proc = spawn('nginx', ['-c', conf, '-p', work], { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}/promociones.json`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(url)).ok) break;
    } catch {
      /* not up yet */
    }
    await sleep(100);
  }
  const served = await get(url);
  if (!served.body.equals(body)) throw new Error('nginx does not serve the same bytes');
  return {
    url,
    workers,
    stop: () =>
      new Promise((r) => {
        proc.once('exit', r);
        proc.kill('SIGQUIT');
      }),
  };
}

// Edits of one promotion on a running server while widgets keep asking for
// the list (revalidating, on kept-alive connections): per edit, the time
// until its answer and until the list has it; and the readers' latencies,
// which a rendering on the request path would hold up.
async function measureEdits(apiBase, token, id, count) {
  const listUrl = `${apiBase}/promociones.php`;
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  let running = true;
  let tag = (await get(listUrl)).headers.etag;
  const waits = [];
  const reader = async () => {
    while (running) {
      const t0 = process.hrtime.bigint();
      const r = await new Promise((resolve, reject) => {
        http
          .get(listUrl, { agent, headers: { 'If-None-Match': tag } }, (res) => {
            res.resume();
            res.on('end', () => resolve(res));
          })
          .on('error', reject);
      });
      waits.push(Number(process.hrtime.bigint() - t0) / 1e6);
      if (r.statusCode === 200) tag = r.headers.etag;
    }
  };
  const readers = Array.from({ length: 8 }, reader);
  const edits = [];
  for (let k = 0; k < count; k++) {
    await sleep(150);
    const form = new FormData();
    form.append('id', String(id));
    form.append('titulo', `Editada ${k} ${Math.random().toString(36).slice(2, 6)}`);
    const title = form.get('titulo');
    const t0 = process.hrtime.bigint();
    const res = await fetch(`${apiBase}/edit_promocion.php`, { method: 'POST', body: form, headers: { Authorization: `Bearer ${token}` } });
    const answered = Number(process.hrtime.bigint() - t0) / 1e6;
    if (!(await res.json()).success) throw new Error('the edit failed');
    for (;;) {
      if ((await get(listUrl)).body.includes(title)) break;
    }
    edits.push({ answered, visible: Number(process.hrtime.bigint() - t0) / 1e6 });
  }
  running = false;
  await Promise.all(readers);
  agent.destroy();
  const ranked = [...waits].sort((a, b) => a - b);
  return {
    answeredMs: median(edits.map((e) => e.answered)),
    visibleMs: median(edits.map((e) => e.visible)),
    readerP99: ranked[Math.floor(0.99 * (ranked.length - 1))],
    readerMax: ranked[ranked.length - 1],
  };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-bench-server-'));
fs.chmodSync(work, 0o755);
fs.mkdirSync(path.join(work, 'tmp'));
const results = [];
try {
  // One store made through the API, copied and grown for each size.
  const seedDir = path.join(work, 'seed');
  await seedStore(seedDir);
  for (const size of SIZES) {
    const dataDir = path.join(work, `store-${size}`);
    fs.cpSync(seedDir, dataDir, { recursive: true });
    growStore(path.join(dataDir, 'orbia.db'), size, API_DEVICES);
    // The seed's accounts are there already; this run edits as one of its own.
    // Its own events are read back; the load's access-log lines (millions) are not kept.
    const srv = await startServer({ exitPassword: null, dataDir, users: false, keepLog: (l) => !(l && l.method) });
    srv.admin = await srv.createUser(`editor${size}`, 'administrador');
    const r = { size, rows: [] };
    results.push(r);
    try {
      const listUrl = `${srv.apiBase}/promociones.php`;
      const first = await get(listUrl);
      const count = JSON.parse(first.body.toString('utf8')).promociones.length;
      if (count !== size) throw new Error(`expected ${size} promotions, the list has ${count}`);
      r.bytes = first.body.length;
      r.rssStart = rssBytes(srv.proc.pid);
      // Edits, before any load: the server's own rendering and compression
      // times (from its log), the edits as a client sees them, and the
      // memory they leave.
      const id = JSON.parse(first.body.toString('utf8')).promociones[Math.floor(size / 2)].id;
      const logged = srv.logs.length;
      r.edits = await measureEdits(srv.apiBase, srv.admin.token, id, EDITS);
      const ready = srv.logs.slice(logged).filter((l) => l && l.event === 'promotion_list_ready');
      r.readMs = median(ready.map((l) => l.read_ms));
      r.renderMs = median(ready.map((l) => l.render_ms));
      r.compressMs = median(ready.map((l) => l.compress_ms));
      r.rssAfter = rssBytes(srv.proc.pid);

      // The same bytes as a static file behind nginx, as they are after the edits.
      const served = (await get(listUrl)).body;
      const root = path.join(work, `www-${size}`);
      fs.mkdirSync(root);
      fs.chmodSync(root, 0o755);
      fs.writeFileSync(path.join(root, 'promociones.json'), served);
      fs.chmodSync(path.join(root, 'promociones.json'), 0o644);
      const nginxes = [await startNginx(work, root, LOOPS, served)];
      if (CORES !== LOOPS) nginxes.push(await startNginx(work, root, CORES, served));
      try {
        for (const idle of !LOAD_SIZES.includes(size) ? [] : IDLE ? [0, IDLE] : [0]) {
          for (const threads of THREADS) {
            const targets = [{ name: 'orbia-server', url: listUrl }, ...nginxes.map((n) => ({ name: `nginx ×${n.workers}`, url: n.url }))];
            const held = idle ? targets.map((t) => idleClients(t.url, idle)) : [];
            for (const h of held) await h.ready();
            try {
              for (const t of targets) await wrk(t.url, threads); // warm
              const runs = targets.map(() => []);
              for (let k = 0; k < ROUNDS; k++) {
                for (let i = 0; i < targets.length; i++) runs[i].push(await wrk(targets[i].url, threads));
              }
              const rps = runs.map((x) => median(x.map((y) => y.rps)));
              const p99 = runs.map((x) => median(x.map((y) => y.p99)));
              r.rows.push({ idle, threads, rps, p99, names: targets.map((t) => t.name) });
            } finally {
              for (const h of held) h.stop();
            }
          }
        }
      } finally {
        for (const n of nginxes) await n.stop();
      }
    } finally {
      await srv.close();
    }
    if (BASELINE) {
      const base = await launch(BASELINE, dataDir);
      try {
        const id = JSON.parse((await get(`${base.apiBase}/promociones.php`)).body.toString('utf8')).promociones[Math.floor(size / 2)].id;
        r.baseline = await measureEdits(base.apiBase, await tokenFor(dataDir, base.apiBase, `base${size}`), id, EDITS);
      } finally {
        await base.stop();
      }
    }
  }

  // Cold start: the largest store with its devices, against an empty store.
  const largest = SIZES[SIZES.length - 1];
  const coldDir = path.join(work, 'cold');
  fs.cpSync(seedDir, coldDir, { recursive: true });
  growStore(path.join(coldDir, 'orbia.db'), largest, DEVICES);
  const emptyDir = path.join(work, 'empty');
  await emptyStore(emptyDir);
  const cold = [];
  const empty = [];
  const baseCold = [];
  for (let k = 0; k < STARTS; k++) {
    cold.push(await coldStart(SERVER_BIN, coldDir));
    empty.push(await coldStart(SERVER_BIN, emptyDir));
    if (BASELINE) baseCold.push(await coldStart(BASELINE, coldDir));
  }

  const load = os.loadavg()[0].toFixed(1);
  console.log(
    `promociones.php under wrk -c${CONNECTIONS} -d${DURATION}s, ${ROUNDS} alternating rounds (medians), ` +
      `${CORES} cores, orbia-server with ${LOOPS} event loops, load average ${load}`
  );
  for (const r of results.filter((x) => x.rows.length)) {
    console.log('');
    console.log(`### ${r.size} promotions (${(r.bytes / 1024).toFixed(0)} KiB of JSON)`);
    console.log('');
    const names = r.rows[0].names;
    const head = [
      'idle connections',
      'wrk threads',
      ...names.map((n) => `${n} req/s`),
      ...names.slice(1).map((n) => `ratio to ${n}`),
      'p99 ms (server / nginx)',
    ];
    console.log(
      table(
        head,
        r.rows.map((row) => [
          row.idle,
          row.threads,
          ...row.rps.map((x) => x.toFixed(0)),
          ...row.rps.slice(1).map((x) => (row.rps[0] / x).toFixed(2)),
          row.p99.map((x) => x.toFixed(2)).join(' / '),
        ])
      )
    );
  }
  console.log('');
  console.log('### Rendering after an edit, memory');
  console.log('');
  console.log(
    table(
      [
        'promotions',
        'list KiB',
        'read ms',
        'read + render ms',
        'compress ms (gzip ∥ br)',
        'edit answered ms',
        'edit in the list ms',
        'readers p99 / max ms',
        'RSS at start MiB',
        'RSS after edits MiB',
      ],
      results.map((r) => [
        r.size,
        (r.bytes / 1024).toFixed(0),
        r.readMs.toFixed(2),
        r.renderMs.toFixed(2),
        r.compressMs.toFixed(1),
        r.edits.answeredMs.toFixed(1),
        r.edits.visibleMs.toFixed(1),
        `${r.edits.readerP99.toFixed(1)} / ${r.edits.readerMax.toFixed(1)}`,
        (r.rssStart / MiB).toFixed(1),
        (r.rssAfter / MiB).toFixed(1),
      ])
    )
  );
  if (BASELINE) {
    console.log('');
    console.log(`the same edits on the baseline (${BASELINE}), and this build's ratio to it:`);
    console.log('');
    console.log(
      table(
        ['promotions', 'edit answered ms', 'edit in the list ms', 'readers p99 / max ms', 'ratio: edit in the list', 'ratio: readers p99'],
        results.map((r) => [
          r.size,
          r.baseline.answeredMs.toFixed(1),
          r.baseline.visibleMs.toFixed(1),
          `${r.baseline.readerP99.toFixed(1)} / ${r.baseline.readerMax.toFixed(1)}`,
          (r.edits.visibleMs / r.baseline.visibleMs).toFixed(2),
          (r.edits.readerP99 / r.baseline.readerP99).toFixed(2),
        ])
      )
    );
  }
  if (results.length > 1) {
    const [a, b] = [results[0], results[results.length - 1]];
    console.log('');
    console.log(
      `from ${a.size} to ${b.size} promotions (×${(b.size / a.size).toFixed(0)}): render ×${(b.renderMs / a.renderMs).toFixed(1)}, ` +
        `list bytes ×${(b.bytes / a.bytes).toFixed(1)}, RSS growth ${((b.rssAfter - a.rssAfter) / MiB).toFixed(1)} MiB ` +
        `for ${((b.bytes - a.bytes) / MiB).toFixed(1)} MiB more list (${((b.rssAfter - a.rssAfter) / (b.bytes - a.bytes)).toFixed(1)}×)`
    );
  }
  console.log('');
  const c = median(cold.map((x) => x.ms));
  const e = median(empty.map((x) => x.ms));
  console.log(
    `cold start, launch to first list answer (median of ${STARTS}): ${largest} promotions + ${DEVICES} devices ` +
      `${c.toFixed(1)} ms; empty store ${e.toFixed(1)} ms; ratio ${(c / e).toFixed(2)}; ` +
      `first answer's coding: ${[...new Set(cold.map((x) => x.coding))].join(', ')}`
  );
  if (BASELINE) {
    const b = median(baseCold.map((x) => x.ms));
    console.log(`baseline, same store: ${b.toFixed(1)} ms; this build / baseline: ${(c / b).toFixed(2)}`);
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
