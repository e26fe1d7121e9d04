// Start-up and memory of the host against a minimal WebKitGTK program, on a
// private desktop. Start-up: from exec until the page's scripts have run (the
// programs print "READY" then). Memory: one second later, the PSS of the
// program and every process below it (WebKit's web and network processes),
// from /proc/<pid>/smaps_rollup. Also the CPU time (user + system) the
// process tree had used by READY, which a busy machine disturbs far less than
// the wall-clock start-up. Runs rotate through the programs; the table
// shows medians and the host's ratio to the baseline.
//
// A second table splits each median PSS by process (the program itself,
// WebKit's web and network processes) and by kind (anonymous, file-backed,
// shared memory), so a change shows where it went.
//
//   node bench/host/startup_bench.mjs [--runs N] [--other-host FILE]
//                                                     (run.sh builds and calls this)
//
// --other-host adds two rows for another build of the host (say, main's
// bench/host/orbia-host-bench) as shipped and on the GPU path, measured in
// the same rotation: a before and after in one run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { BUILD_DIR, SOURCE_DIR } from '../../tests/lib/deps.mjs';
import { startDesktop } from '../../tests/lib/display.mjs';
import { hostEnv, makeHome } from '../../tests/lib/host.mjs';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 7;
const otherArg = process.argv.indexOf('--other-host');
const otherHost = otherArg > 0 ? path.resolve(process.argv[otherArg + 1]) : null;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const minimal = path.join(BUILD_DIR, 'bench', 'host', 'orbia-minimal-webkit');
const hostFile = path.join(BUILD_DIR, 'bench', 'host', 'orbia-host-bench');
const samePage = { ORBIA_BENCH_PAGE_DIR: path.join(BUILD_DIR, 'web', 'dist') };
// Each program as shipped (WebKit's default renderer for the minimal one,
// the host's own choice for the host) and with the other renderer: the host
// through its setting, the minimal program through WebKit's variable.
const SHM = { WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
const programs = [
  { name: 'minimal WebKitGTK program', file: minimal },
  { name: 'ORBIA host', file: hostFile },
  // The baseline serving the host's own page from disk: what the page alone
  // costs, to tell the host's share from the page's.
  { name: 'minimal + the same page', file: minimal, env: samePage },
  { name: 'minimal, shared memory', file: minimal, env: SHM },
  { name: 'host, forced GPU path', file: hostFile, env: { ORBIA_RENDERER: 'gpu' } },
  // WebKit's own variable, which the host leaves in force (and an older host obeys too).
  { name: 'host, forced shared memory', file: hostFile, env: SHM },
  { name: 'minimal + page, shared memory', file: minimal, env: { ...samePage, ...SHM } },
];
if (otherHost) {
  programs.push(
    { name: 'other host', file: otherHost },
    { name: 'other host, forced GPU path', file: otherHost, env: { ORBIA_RENDERER: 'gpu' } }
  );
}

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function descendants(root) {
  const all = fs
    .readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map(Number);
  const tree = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const pid of all) {
      if (!tree.has(pid) && tree.has(parentOf(pid))) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

function cpuMs(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
  } catch {
    return 0;
  }
}

const KINDS = { pss: 'Pss', anon: 'Pss_Anon', file: 'Pss_File', shmem: 'Pss_Shmem' };

// One process's PSS and its kinds, in KiB, read from one smaps_rollup; zero
// for a process that ended meanwhile.
function pssKiB(pid) {
  let rollup = '';
  try {
    rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  } catch {
    /* gone */
  }
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
  return Object.fromEntries(Object.entries(KINDS).map(([kind, name]) => [kind, field(name)]));
}

// Which part of the program a process is: the program itself, or WebKit's
// processes by their names (the kernel keeps 15 characters of them).
function roleOf(pid, root) {
  if (pid === root) return 'program';
  try {
    const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8');
    if (comm.startsWith('WebKitWebProces')) return 'web';
    if (comm.startsWith('WebKitNetworkPr')) return 'network';
  } catch {
    /* gone */
  }
  return 'other';
}
const ROLES = ['program', 'web', 'network', 'other'];

async function measure(program, desktop) {
  const home = makeHome();
  const started = performance.now();
  const child = spawn(program.file, [], { env: { ...hostEnv(desktop, home), ...program.env }, stdio: ['ignore', 'pipe', 'pipe'] });
  // The host names the renderer it chose in one line on standard error.
  let errors = '';
  child.stderr.on('data', (d) => {
    errors += d;
  });
  const exited = new Promise((r) => child.once('exit', r));
  const ready = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${program.name}: no READY in 120 s`)), 120000);
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('READY')) {
        clearTimeout(timer);
        resolve(performance.now());
      }
    });
    child.once('exit', (code) => reject(new Error(`${program.name} ended (${code}) before READY`)));
  });
  const cpu = descendants(child.pid).reduce((sum, pid) => sum + cpuMs(pid), 0);
  await sleep(1000);
  const tree = descendants(child.pid);
  const parts = Object.fromEntries([...ROLES, ...Object.keys(KINDS)].map((k) => [k, 0]));
  for (const pid of tree) {
    const p = pssKiB(pid);
    parts[roleOf(pid, child.pid)] += p.pss / 1024;
    for (const kind of ['anon', 'file', 'shmem']) parts[kind] += p[kind] / 1024;
  }
  const pss = ROLES.reduce((sum, role) => sum + parts[role], 0) * 1024;
  child.kill('SIGTERM');
  await exited;
  await sleep(200);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  fs.rmSync(home, { recursive: true, force: true });
  const renderer = / renderer: ([^(\n]+?) \(/.exec(errors)?.[1] ?? null;
  return { startupMs: ready - started, cpuMs: cpu, pssMiB: pss / 1024, processes: tree.length, parts, renderer };
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

for (const p of programs) {
  if (!fs.existsSync(p.file)) throw new Error(`${p.file} is missing: build the targets first (bench/host/run.sh)`);
}

const desktop = await startDesktop({ compositor: false });
const results = new Map(programs.map((p) => [p.name, []]));
try {
  // One unmeasured start of each warms the file cache for both alike.
  for (const p of programs) await measure(p, desktop);
  for (let run = 0; run < RUNS; run++) {
    const order = [...programs.slice(run % programs.length), ...programs.slice(0, run % programs.length)];
    for (const p of order) results.get(p.name).push(await measure(p, desktop));
  }
} finally {
  await desktop.stop();
}

const rows = programs.map((p) => {
  const r = results.get(p.name);
  return {
    name: p.name,
    startup: median(r.map((x) => x.startupMs)),
    cpu: median(r.map((x) => x.cpuMs)),
    pss: median(r.map((x) => x.pssMiB)),
    processes: median(r.map((x) => x.processes)),
    renderer: r[0].renderer,
    parts: Object.fromEntries(Object.keys(r[0].parts).map((k) => [k, median(r.map((x) => x.parts[k]))])),
    all: r.map((x) => Math.round(x.startupMs)),
  };
});
const [base, host, samePageRow, baseShm, hostGpu, hostShm, samePageShm] = rows;
const pad = (s, n) => String(s).padEnd(n);
console.log(
  `\nHost start-up and memory, medians of ${RUNS} runs (load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`
);
console.log(
  pad('program', 28) + pad('start-up ms', 14) + pad('CPU ms', 9) + pad('PSS MiB', 10) + pad('processes', 11) + 'start-up runs (ms)'
);
for (const r of rows) {
  console.log(
    pad(r.name, 28) +
      pad(r.startup.toFixed(0), 14) +
      pad(r.cpu.toFixed(0), 9) +
      pad(r.pss.toFixed(1), 10) +
      pad(r.processes, 11) +
      r.all.join(' ')
  );
}
console.log(`\nPSS by process and by kind, MiB (medians; "other": any further process)`);
console.log(pad('program', 30) + [...ROLES, 'anon', 'file', 'shmem'].map((k) => pad(k, 9)).join(''));
for (const r of rows) {
  console.log(pad(r.name, 30) + [...ROLES, 'anon', 'file', 'shmem'].map((k) => pad(r.parts[k].toFixed(1), 9)).join(''));
}
console.log('');
const ratio = host.startup / base.startup;
console.log(
  pad('ratio host / minimal', 28) +
    pad(ratio.toFixed(2) + 'x', 14) +
    pad((host.cpu / base.cpu).toFixed(2) + 'x', 9) +
    pad((host.pss / base.pss).toFixed(2) + 'x', 10)
);
const ratioRow = (label, a, b) =>
  console.log(
    pad(label, 28) +
      pad((a.startup / b.startup).toFixed(2) + 'x', 14) +
      pad((a.cpu / b.cpu).toFixed(2) + 'x', 9) +
      pad((a.pss / b.pss).toFixed(2) + 'x', 10)
  );
ratioRow('ratio host / same page', host, samePageRow);
// The same ratios with both programs on one renderer.
ratioRow('  GPU path: host / minimal', hostGpu, base);
ratioRow('  shared memory: host / min.', hostShm, baseShm);
ratioRow('  shared memory: host / page', hostShm, samePageShm);
console.log(
  `memory target: host PSS <= 1.20x the minimal program on the same renderer  ->  ` +
    `GPU path ${(hostGpu.pss / base.pss).toFixed(2)}x, shared memory ${(hostShm.pss / baseShm.pss).toFixed(2)}x`
);
// The host as shipped against the minimal program on the renderer the host
// chose here (its shared-memory path where there is no GPU).
const shippedBase = host.renderer && host.renderer.startsWith('shared memory') ? baseShm : base;
console.log(
  `as shipped: the host chose "${host.renderer}"  ->  ${(host.pss / shippedBase.pss).toFixed(2)}x ` + `the minimal program on that renderer`
);
console.log(`start-up target: <= 1.30x the minimal program  ->  ${ratio <= 1.3 ? 'met' : 'NOT met'}`);
if (otherHost) {
  const [other, otherGpu] = rows.slice(-2);
  console.log(
    `other host (${otherHost}) on the same renderers  ->  ` +
      `GPU path ${(otherGpu.pss / base.pss).toFixed(2)}x, shared memory ${(other.pss / baseShm.pss).toFixed(2)}x ` +
      `(as shipped here: ${(other.pss / base.pss).toFixed(2)}x the minimal program)`
  );
}

const out = path.join(SOURCE_DIR, 'bench', 'results');
fs.mkdirSync(out, { recursive: true });
fs.writeFileSync(path.join(out, 'host-startup.json'), JSON.stringify({ runs: RUNS, rows, ratio }, null, 2));
if (!fs.existsSync(path.join(BUILD_DIR, 'web', 'dist', 'index.html'))) console.log('(no built page found for the rows with the same page)');
