// promociones.php answering 500 promotions under wrk load, side by side with
// the same JSON served as a static file by nginx on loopback. Prints the
// median throughput of each, their ratio, and the p99 latencies. Then the
// same list while slow clients hold connections open (1,000 idle, 200
// trickling header bytes, each reopened when the server closes it): the
// latency of ordinary requests, each on a new connection, and wrk's
// throughput beside them.
//
//   node bench/server/promotions_bench.mjs [--rounds 3] [--duration 10] [--connections 16] [--threads 2]
//                                           [--idle 1000] [--trickling 200] [--requests 100]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../../tests/lib/server.mjs';
import { benchOptions, median, wrk as wrkRun } from './wrk.mjs';

const load = benchOptions();
const { args } = load;
const ROUNDS = load.rounds;
const THREADS = load.threads;
const CONNECTIONS = load.connections;
const DURATION = load.duration;
const PROMOTIONS = 500;
const IDLE = Number(args.idle ?? 1000);
const TRICKLING = Number(args.trickling ?? 200);
const REQUESTS = Number(args.requests || 100);
// A request still unanswered after this counts as timed out.
const REQUEST_TIMEOUT_MS = 30000;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const wrk = (url) => wrkRun(url, load);

// Connections that send nothing, or a request header one byte a second
// without ever finishing it; whichever the server closes is opened again.
function slowClients(url, idle, trickling) {
  const { hostname, port, pathname } = new URL(url);
  const header = `GET ${pathname} HTTP/1.1\r\nHost: ${hostname}\r\nUser-Agent: lento\r\n`;
  const sockets = new Set();
  let running = true;
  let connected = 0;
  const open = (slow) => {
    if (!running) return;
    const s = net.connect(Number(port), hostname);
    sockets.add(s);
    s.on('error', () => {});
    s.once('connect', () => {
      connected += 1;
      if (!slow) return;
      let n = 0;
      const timer = setInterval(() => { s.write(header[n % header.length]); n += 1; }, 1000);
      s.once('close', () => clearInterval(timer));
    });
    s.once('close', () => { sockets.delete(s); open(slow); });
  };
  for (let i = 0; i < idle; i++) open(false);
  for (let i = 0; i < trickling; i++) open(true);
  return {
    connected: () => connected,
    stop() { running = false; for (const s of sockets) s.destroy(); },
  };
}

// One GET on a new connection; its time in ms, or null when it timed out.
function timedGet(url) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const req = http.get(url, { agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode === 200 ? Number(process.hrtime.bigint() - t0) / 1e6 : null));
    });
    req.setTimeout(REQUEST_TIMEOUT_MS, () => { req.destroy(); resolve(null); });
    req.on('error', () => resolve(null));
  });
}

async function seed(srv) {
  const lab = await srv.call('laboratorios.php', { query: { action: 'create' }, token: srv.admin.token,
    form: { nombre: 'Laboratorio de prueba' } });
  const modes = [
    { modo_programacion: 'rango', multiples_fechas: JSON.stringify([{ inicio: '2026-01-01', fin: '2026-12-31' }]),
      fecha_inicio: '2026-01-01', fecha_fin: '2026-12-31' },
    { modo_programacion: 'trimestre', meses: 'Q1,Q2,Q3,Q4', dias_semana: '1,2,3,4,5' },
    { modo_programacion: 'semanal', meses: '1,2,3,4,5,6,7,8,9,10,11,12', semanas_mes: '1,2,3,4,5', dias_semana: '1,3,5' },
  ];
  for (let i = 0; i < PROMOTIONS; i += 25) {
    await Promise.all(Array.from({ length: Math.min(25, PROMOTIONS - i) }, (_, k) => {
      const n = i + k;
      return srv.call('promociones.php', { token: srv.admin.token, form: {
        titulo: `Promoción número ${n}: <b>descuento</b> especial`,
        mensaje: `Aprovecha el ${n % 50}% de descuento en productos seleccionados. Válido en todas las sucursales.`,
        intervalo: String(5 + (n % 20)), fijada: String(n % 7 === 0 ? 1 : 0),
        laboratorio_id: n % 2 ? String(lab.body.id) : '',
        url_externa: n % 3 === 0 ? `https://www.canva.com/design/DAF${n}abc/view?embed` : '',
        ...modes[n % modes.length],
      } }).then((r) => { if (!r.body?.success) throw new Error(r.text); });
    }));
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-bench-server-'));
let nginx;
const srv = await startServer({ exitPassword: null });
try {
  await seed(srv);
  // As the widgets ask: with a cache-busting `_t` (nginx ignores it).
  const listUrl = `${srv.apiBase}/promociones.php?_t=1765700000000`;
  const body = await (await fetch(listUrl)).text();
  const parsed = JSON.parse(body);
  if (parsed.promociones.length !== PROMOTIONS) throw new Error(`expected ${PROMOTIONS} promotions`);

  // The same bytes as a static file behind nginx.
  const root = path.join(work, 'www');
  fs.mkdirSync(root);
  fs.writeFileSync(path.join(root, 'promociones.json'), body);
  // nginx workers drop to an unprivileged user; let them read the file.
  fs.chmodSync(work, 0o755);
  fs.chmodSync(root, 0o755);
  fs.chmodSync(path.join(root, 'promociones.json'), 0o644);
  const port = await freePort();
  const conf = path.join(work, 'nginx.conf');
  fs.writeFileSync(conf, `
worker_processes auto;
daemon off;
pid ${work}/nginx.pid;
error_log ${work}/error.log;
events { worker_connections 1024; }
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
}`);
  fs.mkdirSync(path.join(work, 'tmp'));
  nginx = spawn('nginx', ['-c', conf, '-p', work], { stdio: 'ignore' });
  const staticUrl = `http://127.0.0.1:${port}/promociones.json?_t=1765700000000`;
  for (let i = 0; i < 50; i++) {
    try { if ((await fetch(staticUrl)).ok) break; } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  const staticBody = await (await fetch(staticUrl)).text();
  if (staticBody !== body) throw new Error(`nginx does not serve the same bytes: ${staticBody.slice(0, 200)}`);

  // Warm both, then alternate so drifting machine load hits both alike.
  await wrk(listUrl);
  await wrk(staticUrl);
  const server = [];
  const stat = [];
  for (let r = 0; r < ROUNDS; r++) {
    server.push(await wrk(listUrl));
    stat.push(await wrk(staticUrl));
  }
  const sRps = median(server.map((x) => x.rps));
  const nRps = median(stat.map((x) => x.rps));
  const sP99 = median(server.map((x) => x.p99));
  const nP99 = median(stat.map((x) => x.p99));
  const kib = (body.length / 1024).toFixed(0);
  const load = os.loadavg()[0].toFixed(1);
  console.log(`promociones.php with ${PROMOTIONS} promotions (${kib} KiB of JSON), wrk -t${THREADS} -c${CONNECTIONS} ` +
    `-d${DURATION}s, ${ROUNDS} alternating rounds, ${os.cpus().length} cores, load average ${load}`);
  console.log('');
  console.log('| served by                    | median req/s | p99 latency (ms) |');
  console.log('|------------------------------|-------------:|-----------------:|');
  console.log(`| orbia-server promociones.php | ${sRps.toFixed(0).padStart(12)} | ${sP99.toFixed(2).padStart(16)} |`);
  console.log(`| nginx, same JSON as a file   | ${nRps.toFixed(0).padStart(12)} | ${nP99.toFixed(2).padStart(16)} |`);
  console.log('');
  console.log(`throughput ratio orbia-server / nginx: ${(sRps / nRps).toFixed(2)}`);
  console.log(`p99 ratio orbia-server / nginx: ${(sP99 / nP99).toFixed(2)}`);
  console.log(`rounds (req/s) server: ${server.map((x) => x.rps.toFixed(0)).join(', ')}; ` +
    `nginx: ${stat.map((x) => x.rps.toFixed(0)).join(', ')}`);

  // ---- The same list while slow clients hold connections ----
  const slow = slowClients(listUrl, IDLE, TRICKLING);
  try {
    const until = Date.now() + 30000;
    while (slow.connected() < IDLE + TRICKLING && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    // At most two minutes of it: a server that stalls would take an hour.
    const times = [];
    const stopAt = Date.now() + 120000;
    for (let i = 0; i < REQUESTS && Date.now() < stopAt; i++) times.push(await timedGet(listUrl));
    const answered = times.filter((t) => t !== null);
    const timedOut = times.length - answered.length;
    // Timed-out requests count as the slowest.
    const ranked = [...answered.sort((a, b) => a - b), ...Array(timedOut).fill(Infinity)];
    const at = (q) => ranked[Math.min(ranked.length - 1, Math.floor(q * ranked.length))];
    const show = (v) => (v === Infinity ? `> ${REQUEST_TIMEOUT_MS}` : v.toFixed(2));
    const loaded = await wrk(listUrl).catch((e) => ({ rps: 0, p99: Infinity, error: e.message }));
    console.log('');
    console.log(`with ${IDLE} idle and ${TRICKLING} trickling connections (${slow.connected()} connected), ` +
      `${times.length} sequential requests, each on a new connection:`);
    console.log(`median latency (ms): ${show(at(0.5))}; p90: ${show(at(0.9))}; timed out: ${timedOut}`);
    console.log(`wrk meanwhile: ${loaded.rps.toFixed(0)} req/s (${(loaded.rps / nRps).toFixed(2)} of nginx unloaded)` +
      (loaded.error ? `; ${loaded.error}` : ''));
  } finally {
    slow.stop();
  }
} finally {
  if (nginx) { nginx.kill('SIGQUIT'); await new Promise((r) => nginx.once('exit', r)); }
  await srv.close();
  fs.rmSync(work, { recursive: true, force: true });
}
