// One broadcast to N connected clients: time until every client has it, and
// the server's memory (PSS), for orbia-server as shipped, the standalone
// orbia-realtime and the reference Socket.IO server running the same relay,
// side by side in one run.
//   node broadcast.mjs [--sizes 1000,5000,20000] [--rounds 15] [--passes 2] [--workers 2]
//                      [--client cpp|raw|socketio] [--only PREFIX,...] [--baseline BUILD_DIR]
// --baseline adds the orbia-server of another build (say, of main) beside the
// shipped one, for before/after figures from the same run.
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
import { startServer } from '../../tests/lib/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const buildDir = process.env.ORBIA_BUILD_DIR || path.join(root, 'build');

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const sizes = arg('sizes', '1000,5000,20000').split(',').map(Number);
const rounds = Number(arg('rounds', '15'));
const workers = Number(arg('workers', '2'));
const clientKind = arg('client', 'cpp');
// Every server is measured this many times per size, in alternating order, so
// that a change of load on the shared machine does not favour one of them.
const passes = Number(arg('passes', '2'));
const only = arg('only', '');
const baselineDir = arg('baseline', '');
// A server holds one descriptor per client plus a few of its own; past the
// limit the last clients never connect and the run would wait forever.
const fdLimit = Number(fs.readFileSync('/proc/self/limits', 'utf8').match(/^Max open files\s+(\d+)/m)[1]);
if (Math.max(...sizes) + 100 > fdLimit) {
  console.error(
    `broadcast.mjs: ${Math.max(...sizes)} clients need more than the ${fdLimit} open files allowed here; use --sizes below ${fdLimit - 100}`
  );
  process.exit(2);
}

const token = crypto.randomBytes(32).toString('base64url');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-rt-bench-'));
const tokensFile = path.join(dir, 'staff-tokens.json');
fs.writeFileSync(
  tokensFile,
  JSON.stringify({
    sessions: [
      {
        token_sha256: crypto.createHash('sha256').update(token).digest('hex'),
        id: 1,
        username: 'bench',
        role: 'administrador',
      },
    ],
  })
);

// Each entry starts one server: { pid, port, token, stop() }.
// The shipped product first: orbia-server as run.sh starts it (its own data
// directory, ports picked by itself, nothing else set), with the relay built
// in and presence and receipts kept in its store; the staff token is a real
// session from login.php. Then the standalone relay (receipts in a file of
// its own) as a variant, and the reference.
const SHIPPED = 'orbia-server (shipped)';
const REFERENCE = 'socket.io 4.7.2 (Node)';
const SERVERS = {
  [SHIPPED]: async () => {
    const srv = await startServer({ realtime: true, users: true, exitPassword: null });
    return { pid: srv.proc.pid, port: srv.realtimePort, token: srv.admin.token, stop: () => srv.close() };
  },
  ...(baselineDir
    ? {
        'orbia-server (baseline build)': async () => {
          const bin = path.join(path.resolve(baselineDir), 'server', 'orbia-server');
          const srv = await startServer({ realtime: true, users: true, exitPassword: null, bin });
          return { pid: srv.proc.pid, port: srv.realtimePort, token: srv.admin.token, stop: () => srv.close() };
        },
      }
    : {}),
  'orbia-realtime (standalone)': () =>
    startProcess([
      path.join(buildDir, 'server', 'orbia-realtime'),
      ['--listen', '127.0.0.1:0', '--staff-tokens', tokensFile, '--receipts', path.join(dir, `receipts-${crypto.randomUUID()}.db`)],
    ]),
  [REFERENCE]: () => startProcess([process.execPath, [path.join(here, 'reference-relay.mjs'), '0', tokensFile]]),
};
const serverNames = Object.keys(SERVERS).filter((n) => !only || only.split(',').some((o) => n.startsWith(o)));

function startProcess([bin, args]) {
  return new Promise((resolve, reject) => {
    const proc = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const onLine = (line) => {
      const m = line.match(/"event":"listening".*"port":(\d+)/);
      if (m) {
        resolve({
          pid: proc.pid,
          port: Number(m[1]),
          token,
          stop: () => {
            proc.kill('SIGTERM');
            return new Promise((r) => proc.once('exit', r));
          },
        });
      }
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
// The process's proportional set size, in bytes: { all, anon }. Per
// connection, `anon` is the telling part: what connections allocate. The
// rest is the executable's and libraries' pages, which code paths first run
// while connecting page in, and which other jobs' memory pressure may evict
// between two readings.
const pss = (pid) => {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { all: kb('Pss'), anon: kb('Pss_Anon') };
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};

// A process holding `count` clients: { pid, ready, measure(marker) -> Promise<BigInt>, quit() }.
function startClients(port, count, devicePrefix) {
  if (clientKind === 'cpp') {
    const fleet = cppFleet(port, count, '127.0.0.1', devicePrefix);
    return { ...fleet, measure: async (marker) => (await fleet.measure(marker))[0] };
  }
  const w = fork(path.join(here, 'fleet-worker.mjs'), [String(port), String(count), clientKind], {
    stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
  });
  const ready = new Promise((resolve, reject) => {
    w.once('message', (m) => (m.ready ? resolve() : reject(new Error('worker failed'))));
    w.once('exit', (code) => reject(new Error(`worker exited ${code}`)));
  });
  return {
    pid: w.pid,
    ready,
    measure(marker) {
      const done = new Promise((resolve) => {
        const onMsg = (m) => {
          if (m.done) {
            w.off('message', onMsg);
            resolve(BigInt(m.last));
          }
        };
        w.on('message', onMsg);
      });
      w.send({ measure: marker });
      return done;
    },
    quit() {
      w.send({ quit: true });
    },
  };
}

const staffClient = (port) => rawStaffSocket('127.0.0.1', port);

async function measure(name, n) {
  const server = await SERVERS[name]();
  // Warm up first: the code that serves a connection is paged in (and, for
  // Node, compiled) by the first ones; that is not a per-connection cost.
  const warm = startClients(server.port, 50);
  await warm.ready;
  warm.quit();
  await sleep(1500);
  const idle = pss(server.pid);
  const per = Math.ceil(n / workers);
  const ws = [];
  // The clients register as workstations (cpp clients only), as the widget
  // does: the server binds them, and the shipped one records their presence
  // and, for each alert, the machines it reached.
  for (let i = 0; i < workers; i++) ws.push(startClients(server.port, Math.min(per, n - i * per), `bench-${i}`));
  await Promise.all(ws.map((x) => x.ready));
  await sleep(3000);
  const loaded = pss(server.pid);
  const staff = await staffClient(server.port);
  const times = [];
  const cpu0 = cpuMs(server.pid);
  const clientCpu0 = ws.map((w) => cpuMs(w.pid));
  for (let r = 0; r < rounds; r++) {
    const marker = `bench-${r}-${crypto.randomUUID()}`;
    const done = Promise.all(ws.map((w) => w.measure(marker)));
    await sleep(100); // the clients have the marker before it is sent
    const t0 = process.hrtime.bigint();
    staff.send(
      `42["enviar_mensaje_global",${JSON.stringify({ mensaje: marker, imagen_url: null, duracion_pantalla: 5, token: server.token })}]`
    );
    const lasts = await done;
    const last = lasts.reduce((a, b) => (a > b ? a : b));
    times.push(Number(last - t0) / 1e6);
    await sleep(200);
  }
  // Includes the kernel's work: on loopback, sending also runs the receive path.
  const cpu1 = cpuMs(server.pid);
  const cpuUser = (cpu1[0] - cpu0[0]) / rounds;
  const cpuSys = (cpu1[1] - cpu0[1]) / rounds;
  const clientCpu =
    ws.reduce((sum, w, i) => {
      const c = cpuMs(w.pid);
      return sum + (c[0] - clientCpu0[i][0]) + (c[1] - clientCpu0[i][1]);
    }, 0) / rounds;
  staff.terminate();
  for (const w of ws) w.quit();
  await server.stop();
  await sleep(1000);
  return {
    name,
    n,
    idle: idle.all,
    loaded: loaded.all,
    perConn: (loaded.all - idle.all) / n,
    perConnAnon: (loaded.anon - idle.anon) / n,
    times,
    cpu: cpuUser + cpuSys,
    cpuUser,
    clientCpu,
  };
}

const loads = [];
const runs = [];
for (const n of sizes) {
  for (let p = 0; p < passes; p++) {
    const order = p % 2 === 0 ? serverNames : [...serverNames].reverse();
    for (const name of order) {
      process.stderr.write(`measuring ${name} with ${n} clients (pass ${p + 1}/${passes})...\n`);
      loads.push(os.loadavg()[0]);
      runs.push(await measure(name, n));
    }
  }
}
fs.rmSync(dir, { recursive: true, force: true });

// One row per server and size: delivery over every round of every pass, the
// rest the median of the passes.
const results = [];
for (const n of sizes) {
  for (const name of serverNames) {
    const rs = runs.filter((r) => r.n === n && r.name === name);
    const times = rs.flatMap((r) => r.times);
    const med = (f) => median(rs.map(f));
    results.push({
      name,
      n,
      median: median(times),
      p90: pct(times, 0.9),
      idle: med((r) => r.idle),
      loaded: med((r) => r.loaded),
      perConn: med((r) => r.perConn),
      perConnAnon: med((r) => r.perConnAnon),
      cpu: med((r) => r.cpu),
      cpuUser: med((r) => r.cpuUser),
      clientCpu: med((r) => r.clientCpu),
    });
  }
}

const kb = (b) => `${(b / 1024).toFixed(1)} KiB`;
const mb = (b) => `${(b / 1048576).toFixed(1)} MiB`;
console.log(
  `\nOne broadcast to N socket.io clients (${clientKind} clients in ${workers} processes, ${rounds} rounds x ${passes} alternating passes, median / p90), ${os.cpus().length} CPUs, load average ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)} during the run`
);
console.log(
  "| N | server | delivery median | delivery p90 | server CPU per broadcast (user) | client processes' CPU per broadcast | PSS idle | PSS loaded | PSS per connection | anonymous PSS per connection |"
);
console.log('|---|---|---|---|---|---|---|---|---|---|');
for (const r of results) {
  console.log(
    `| ${r.n} | ${r.name} | ${r.median.toFixed(2)} ms | ${r.p90.toFixed(2)} ms | ${r.cpu.toFixed(1)} ms (${r.cpuUser.toFixed(1)} ms) | ${r.clientCpu.toFixed(1)} ms | ${mb(r.idle)} | ${mb(r.loaded)} | ${kb(r.perConn)} | ${kb(r.perConnAnon)} |`
  );
}
const ref = (n) => results.find((r) => r.n === n && r.name === REFERENCE);
if (serverNames.includes(REFERENCE)) {
  console.log(
    '\n| N | server | delivery speed-up (median, reference / ours) | server CPU per broadcast (reference / ours) | memory per connection, PSS (ours / reference) | anonymous PSS (ours / reference) |'
  );
  console.log('|---|---|---|---|---|---|');
  for (const n of sizes) {
    for (const ours of results.filter((r) => r.n === n && r.name !== REFERENCE)) {
      console.log(
        `| ${n} | ${ours.name} | ${(ref(n).median / ours.median).toFixed(2)}x | ${(ref(n).cpu / ours.cpu).toFixed(2)}x | ${(ours.perConn / ref(n).perConn).toFixed(3)} | ${(ours.perConnAnon / ref(n).perConnAnon).toFixed(3)} |`
      );
    }
  }
}
