// One broadcast to N connected clients: time until every client has it, and
// the server's memory (PSS), for orbia-realtime and for the reference
// Socket.IO server running the same relay, side by side in one run.
//   node broadcast.mjs [--sizes 1000,5000] [--rounds 15] [--workers 2] [--client cpp|raw|socketio]
// Clients: cpp (default) are Beast WebSocket clients in C++, cheap enough
// that the server dominates the measurement; raw are the same protocol
// steps on Node's `ws`; socketio is socket.io-client 4.7.2 itself.
import { fork, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { cppFleet, rawStaffSocket } from './clients.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const buildDir = process.env.ORBIA_BUILD_DIR || path.join(root, 'build');

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const sizes = arg('sizes', '1000,5000').split(',').map(Number);
const rounds = Number(arg('rounds', '15'));
const workers = Number(arg('workers', '2'));
const clientKind = arg('client', 'cpp');

const token = crypto.randomBytes(32).toString('base64url');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-rt-bench-'));
const tokensFile = path.join(dir, 'staff-tokens.json');
fs.writeFileSync(tokensFile, JSON.stringify({ sessions: [{
  token_sha256: crypto.createHash('sha256').update(token).digest('hex'), id: 1, username: 'bench', role: 'administrador',
}] }));

const SERVERS = {
  'orbia-realtime (C++)': () => [path.join(buildDir, 'server', 'orbia-realtime'), ['--listen', '127.0.0.1:0', '--staff-tokens', tokensFile,
    '--receipts', path.join(dir, 'receipts.db')]],
  'socket.io 4.7.2 (Node)': () => [process.execPath, [path.join(here, 'reference-relay.mjs'), '0', tokensFile]],
};

function start([bin, args]) {
  return new Promise((resolve, reject) => {
    const proc = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const onLine = (line) => {
      const m = line.match(/"event":"listening".*"port":(\d+)/);
      if (m) resolve({ proc, port: Number(m[1]) });
    };
    readline.createInterface({ input: proc.stdout }).on('line', onLine);
    readline.createInterface({ input: proc.stderr }).on('line', onLine);
    proc.once('exit', (code) => reject(new Error(`${bin} exited ${code}`)));
  });
}

// CPU time the process has used so far, in ms: [user, system].
const cpuMs = (pid) => {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return [Number(f[11]) * 10, Number(f[12]) * 10];
};
const pss = (pid) => {
  const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
  return Number(m[1]) * 1024;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

// A process holding `count` clients: { pid, ready, measure(marker) -> Promise<BigInt>, quit() }.
function startClients(port, count) {
  if (clientKind === 'cpp') {
    const fleet = cppFleet(port, count);
    return { ...fleet, measure: async (marker) => (await fleet.measure(marker))[0] };
  }
  const w = fork(path.join(here, 'fleet-worker.mjs'), [String(port), String(count), clientKind], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const ready = new Promise((resolve, reject) => {
    w.once('message', (m) => (m.ready ? resolve() : reject(new Error('worker failed'))));
    w.once('exit', (code) => reject(new Error(`worker exited ${code}`)));
  });
  return {
    pid: w.pid,
    ready,
    measure(marker) {
      const done = new Promise((resolve) => {
        const onMsg = (m) => { if (m.done) { w.off('message', onMsg); resolve(BigInt(m.last)); } };
        w.on('message', onMsg);
      });
      w.send({ measure: marker });
      return done;
    },
    quit() { w.send({ quit: true }); },
  };
}

const staffClient = (port) => rawStaffSocket('127.0.0.1', port);

async function measure(name, n) {
  const server = await start(SERVERS[name]());
  // Warm up first: the code that serves a connection is paged in (and, for
  // Node, compiled) by the first ones; that is not a per-connection cost.
  const warm = startClients(server.port, 50);
  await warm.ready;
  warm.quit();
  await sleep(1500);
  const idle = pss(server.proc.pid);
  const per = Math.ceil(n / workers);
  const ws = [];
  for (let i = 0; i < workers; i++) ws.push(startClients(server.port, Math.min(per, n - i * per)));
  await Promise.all(ws.map((x) => x.ready));
  await sleep(3000);
  const loaded = pss(server.proc.pid);
  const staff = await staffClient(server.port);
  const times = [];
  const cpu0 = cpuMs(server.proc.pid);
  const clientCpu0 = ws.map((w) => cpuMs(w.pid));
  for (let r = 0; r < rounds; r++) {
    const marker = `bench-${r}-${crypto.randomUUID()}`;
    const done = Promise.all(ws.map((w) => w.measure(marker)));
    await sleep(100);  // the clients have the marker before it is sent
    const t0 = process.hrtime.bigint();
    staff.send(`42["enviar_mensaje_global",${JSON.stringify({ mensaje: marker, imagen_url: null, duracion_pantalla: 5, token })}]`);
    const lasts = await done;
    const last = lasts.reduce((a, b) => (a > b ? a : b));
    times.push(Number(last - t0) / 1e6);
    await sleep(200);
  }
  // Includes the kernel's work: on loopback, sending also runs the receive path.
  const cpu1 = cpuMs(server.proc.pid);
  const cpuUser = (cpu1[0] - cpu0[0]) / rounds;
  const cpuSys = (cpu1[1] - cpu0[1]) / rounds;
  const clientCpu = ws.reduce((sum, w, i) => {
    const c = cpuMs(w.pid);
    return sum + (c[0] - clientCpu0[i][0]) + (c[1] - clientCpu0[i][1]);
  }, 0) / rounds;
  staff.terminate();
  for (const w of ws) w.quit();
  server.proc.kill('SIGTERM');
  await new Promise((r) => server.proc.once('exit', r));
  await sleep(1000);
  return { name, n, idle, loaded, perConn: (loaded - idle) / n, median: median(times), p90: pct(times, 0.9), cpu: cpuUser + cpuSys, cpuUser, clientCpu };
}

const results = [];
for (const n of sizes) {
  for (const name of Object.keys(SERVERS)) {
    process.stderr.write(`measuring ${name} with ${n} clients...\n`);
    results.push(await measure(name, n));
  }
}
fs.rmSync(dir, { recursive: true, force: true });

const kb = (b) => `${(b / 1024).toFixed(1)} KiB`;
const mb = (b) => `${(b / 1048576).toFixed(1)} MiB`;
console.log(`\nOne broadcast to N socket.io clients (${clientKind} clients in ${workers} processes, ${rounds} rounds, median / p90), ${os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(1)}`);
console.log("| N | server | delivery median | delivery p90 | server CPU per broadcast (user) | client processes' CPU per broadcast | PSS idle | PSS loaded | PSS per connection |");
console.log('|---|---|---|---|---|---|---|---|---|');
for (const r of results) {
  console.log(`| ${r.n} | ${r.name} | ${r.median.toFixed(2)} ms | ${r.p90.toFixed(2)} ms | ${r.cpu.toFixed(1)} ms (${r.cpuUser.toFixed(1)} ms) | ${r.clientCpu.toFixed(1)} ms | ${mb(r.idle)} | ${mb(r.loaded)} | ${kb(r.perConn)} |`);
}
console.log('\n| N | delivery speed-up (median, reference / ours) | server CPU per broadcast (reference / ours) | memory per connection (ours / reference) |');
console.log('|---|---|---|---|');
for (const n of sizes) {
  const [ours, ref] = [results.find((r) => r.n === n && r.name.startsWith('orbia')), results.find((r) => r.n === n && !r.name.startsWith('orbia'))];
  console.log(`| ${n} | ${(ref.median / ours.median).toFixed(2)}x | ${(ref.cpu / ours.cpu).toFixed(2)}x | ${(ours.perConn / ref.perConn).toFixed(3)} |`);
}
