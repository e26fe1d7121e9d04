// Start-up and memory of the host against a minimal WebKitGTK program, on a
// private desktop. Start-up: from exec until the page's scripts have run (the
// programs print "READY" then). Memory: one second later, the PSS of the
// program and every process below it (WebKit's web and network processes),
// from /proc/<pid>/smaps_rollup. Also the CPU time (user + system) the
// process tree had used by READY, which a busy machine disturbs far less than
// the wall-clock start-up. Runs rotate through the programs; the table
// shows medians and the host's ratio to the baseline.
//
//   node bench/host/startup_bench.mjs [--runs N]     (run.sh builds and calls this)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { BUILD_DIR, SOURCE_DIR } from '../../tests/lib/deps.mjs';
import { startDesktop } from '../../tests/lib/display.mjs';
import { hostEnv, makeHome } from '../../tests/lib/host.mjs';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 7;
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

function pssKiB(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
  } catch {
    return 0;
  }
}

async function measure(program, desktop) {
  const home = makeHome();
  const started = performance.now();
  const child = spawn(program.file, [], { env: { ...hostEnv(desktop, home), ...program.env }, stdio: ['ignore', 'pipe', 'ignore'] });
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
  const pss = tree.reduce((sum, pid) => sum + pssKiB(pid), 0);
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
  return { startupMs: ready - started, cpuMs: cpu, pssMiB: pss / 1024, processes: tree.length };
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
console.log(`start-up target: <= 1.30x the minimal program  ->  ${ratio <= 1.3 ? 'met' : 'NOT met'}`);

const out = path.join(SOURCE_DIR, 'bench', 'results');
fs.mkdirSync(out, { recursive: true });
fs.writeFileSync(path.join(out, 'host-startup.json'), JSON.stringify({ runs: RUNS, rows, ratio }, null, 2));
if (!fs.existsSync(path.join(BUILD_DIR, 'web', 'dist', 'index.html'))) console.log('(no built page found for the rows with the same page)');
