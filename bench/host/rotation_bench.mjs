// The running cost of the feed in the real host, beside the minimal WebKitGTK
// program showing the same built page from disk. Both talk to a real
// orbia-server on the addresses built into the page (this runs in a private
// network namespace, see rotation.sh), holding the server's demo data plus 10
// picture promotions of 1200x800.
//
// Every program runs as shipped: the environment of the desktop and nothing
// added, a fresh profile, and the first-run questions answered with the
// pointer and keyboard (xdotool) as a user would: the workstation registered
// through the page's form, the widget docked to the right. The host is run
// with the renderer it picks by itself ("host") and with the other one forced
// through its own setting ("host, other renderer"); the minimal program with
// WebKit's default renderer and with the shared-memory one.
//
// For each program, on a private desktop without a compositor:
//   - rotation: every promotion at the given interval (default 1 s); CPU
//     seconds (user + system, from /proc) of the program and every process
//     below it (WebKit's web and network processes), per appended message,
//     after a warm-up; PSS of the same tree at the start and the end;
//   - steady state at 10-second intervals: share of a core over a while,
//     and the CPU of the quiet seconds between two messages;
//   - optionally (--first-run SECONDS) the first start left unanswered: the
//     share of a core while the registration (and the dock question) wait
//     over the rotating feed;
//   - optionally (--soak MINUTES) a soak at the rotation interval with PSS
//     sampled every 30 s: its value at 5 minutes, the largest departure from
//     it afterwards, and the CPU per message over the whole soak;
//   - optionally (--long N) a long accelerated run of N rotations with PSS
//     sampled along it: the mean of the first and of the last hour-equivalent
//     (360 messages, an hour at 10-second intervals).
// A screenshot of the desktop is saved for each program and phase.
//
//   bench/host/rotation.sh [--rotations 60] [--interval 1] [--steady 120]
//                          [--first-run 0] [--soak 0] [--long 0] [--long-interval 0.1]
//                          [--programs host,host-other,minimal,minimal-shm]
//                          [--shots DIR] [--label NAME] [--page-dir DIR] [--reduced-motion]
//   (--rotations 0 --steady 0 --soak 30: the soak alone)
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BUILD_DIR, SOURCE_DIR } from '../../tests/lib/deps.mjs';
import { startDesktop } from '../../tests/lib/display.mjs';
import { hostEnv, makeHome, visibleWindows } from '../../tests/lib/host.mjs';
import { runCommand, startServer } from '../../tests/lib/server.mjs';

const { values: opt } = parseArgs({
  options: {
    rotations: { type: 'string', default: '60' },
    warmup: { type: 'string', default: '15' },
    interval: { type: 'string', default: '1' },
    steady: { type: 'string', default: '120' },
    soak: { type: 'string', default: '0' },
    'first-run': { type: 'string', default: '0' },
    long: { type: 'string', default: '0' },
    'long-interval': { type: 'string', default: '0.1' },
    programs: { type: 'string', default: 'host,host-other,minimal,minimal-shm' },
    shots: { type: 'string', default: path.join(SOURCE_DIR, 'bench', 'results', 'shots') },
    label: { type: 'string', default: '' },
    // The desktop asks for reduced motion (GTK's gtk-enable-animations off,
    // which WebKitGTK answers as prefers-reduced-motion): a rotation's cost
    // without the message's entry.
    'reduced-motion': { type: 'boolean', default: false },
    // Another built page for the minimal program, e.g. a copy with one
    // candidate cost switched off.
    'page-dir': { type: 'string', default: path.join(BUILD_DIR, 'web', 'dist') },
  },
});
const ROTATIONS = Number(opt.rotations);
const WARMUP = Number(opt.warmup);
const INTERVAL = Number(opt.interval);
const STEADY_S = Number(opt.steady);
const SOAK_MIN = Number(opt.soak);
const FIRST_RUN_S = Number(opt['first-run']);
const LONG = Number(opt.long);
const LONG_INTERVAL = Number(opt['long-interval']);
const HOUR_EQUIVALENT = 360;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The addresses the page is built with by default (README, Configuration).
const API_PORT = 47880;
const REALTIME_PORT = 47881;

const HOST_FILE = path.join(BUILD_DIR, 'bench', 'host', 'orbia-host-bench');
const MINIMAL_FILE = path.join(BUILD_DIR, 'bench', 'host', 'orbia-minimal-webkit');
const PAGE = { ORBIA_BENCH_PAGE_DIR: opt['page-dir'] };
// The host's choice is read from its start-up line; its other renderer is
// then forced through the host's own setting.
let hostRenderer = null; // 'shared memory' | 'gpu' once the shipped host ran
const PROGRAMS = {
  host: { name: 'ORBIA host (as shipped)', key: 'host', file: HOST_FILE, env: () => ({}) },
  'host-other': {
    name: 'ORBIA host, other renderer',
    key: 'host-other',
    file: HOST_FILE,
    env: () => ({ ORBIA_RENDERER: hostRenderer === 'gpu' ? 'cpu' : 'gpu' }),
  },
  minimal: { name: 'minimal + same page', key: 'minimal', file: MINIMAL_FILE, env: () => PAGE },
  'minimal-shm': {
    name: 'minimal + same page, shared memory',
    key: 'minimal-shm',
    file: MINIMAL_FILE,
    env: () => ({ ...PAGE, WEBKIT_DISABLE_DMABUF_RENDERER: '1' }),
  },
};
const chosen = opt.programs
  .split(',')
  .map((k) => PROGRAMS[k.trim()])
  .filter(Boolean);

// ---- /proc -----------------------------------------------------------------

function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

function descendants(root) {
  const all = fs
    .readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map(Number);
  const parent = new Map(all.map((pid) => [pid, Number((statFields(pid) || [])[1])]));
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const pid of all)
      if (!tree.has(pid) && tree.has(parent.get(pid))) {
        tree.add(pid);
        grew = true;
      }
  }
  return [...tree];
}

function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

/** CPU seconds per process name (user + system, children reaped included). */
function cpuByProcess(root) {
  const out = {};
  for (const pid of descendants(root)) {
    const f = statFields(pid);
    if (!f) continue;
    const name = processName(pid);
    out[name] = (out[name] || 0) + (Number(f[11]) + Number(f[12])) / TICKS_PER_SECOND;
  }
  return out;
}

/**
 * The scheduler's own count of CPU time for every live thread of the tree
 * (nanoseconds, where /proc/PID/stat counts 10 ms ticks), keyed by thread:
 * for short quiet spans, where a few ticks would be all there is to see.
 */
function threadTimes(root) {
  const out = new Map(); // "pid/tid" -> { name, ns }
  for (const pid of descendants(root)) {
    const name = processName(pid);
    let tids;
    try {
      tids = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // the process ended meanwhile
    }
    for (const tid of tids) {
      try {
        out.set(`${pid}/${tid}`, { name, ns: Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) });
      } catch {
        // The thread ended meanwhile.
      }
    }
  }
  return out;
}

/**
 * CPU seconds per process name between two threadTimes samples: a thread
 * seen in both counts its growth, one born meanwhile all of its time. A
 * thread that ended meanwhile takes its time with it, so this can fall short
 * of the truth, never go below zero.
 */
function cpuBetween(before, after) {
  const out = {};
  for (const [key, { name, ns }] of after) {
    out[name] = (out[name] || 0) + (ns - (before.get(key)?.ns ?? 0)) / 1e9;
  }
  return out;
}

const total = (byName) => Object.values(byName).reduce((a, b) => a + b, 0);

/** PSS of each process of the tree by kind (MiB): anonymous, file-backed, shared memory. */
function pssByProcess(root) {
  const out = {};
  for (const pid of descendants(root)) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const get = (k) => Number((new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(text) || [0, 0])[1]) / 1024;
    const name = processName(pid);
    const o = out[name] || (out[name] = { anon: 0, file: 0, shmem: 0 });
    o.anon += get('Pss_Anon');
    o.file += get('Pss_File');
    o.shmem += get('Pss_Shmem');
  }
  return out;
}

// Pss is the sum of its three kinds, so one read of each process gives both.
const pssTotal = (byProcess) => Object.values(byProcess).reduce((a, o) => a + o.anon + o.file + o.shmem, 0);
const pssMiB = (root) => pssTotal(pssByProcess(root));
// The program's own memory: its heaps and the buffers its processes share
// with each other. Unlike the file-backed part of PSS, it does not move when
// other programs on the machine map the same libraries (another WebKit
// program starting or ending halves or doubles this one's share of them).
const ownTotal = (byProcess) => Object.values(byProcess).reduce((a, o) => a + o.anon + o.shmem, 0);

// ---- server and data -------------------------------------------------------

function pictureJpeg(i) {
  // A photo-like picture: a two-colour gradient with noise, so the encoder
  // and the decoder have real work, as with a photographed product.
  const hues = ['#0ea5e9', '#f59e0b', '#10b981', '#6366f1', '#ef4444', '#14b8a6', '#a855f7', '#84cc16', '#f97316', '#64748b'];
  return execFileSync(
    'convert',
    [
      '-size',
      '1200x800',
      `gradient:${hues[i % hues.length]}-#111827`,
      '-attenuate',
      '0.4',
      '+noise',
      'Gaussian',
      '-quality',
      '88',
      'jpg:-',
    ],
    { maxBuffer: 64 << 20 }
  );
}

async function startBenchServer(dataDir) {
  const env = { ORBIA_PORT: String(API_PORT), ORBIA_REALTIME_PORT: String(REALTIME_PORT) };
  const srv = await startServer({ dataDir, users: false, exitPassword: null, realtime: true, env });
  return srv;
}

async function prepareData(dataDir) {
  const demo = runCommand(dataDir, ['init-demo']);
  if (demo.status !== 0) throw new Error(`init-demo failed: ${demo.stderr}`);
  const srv = await startBenchServer(dataDir);
  const staff = await srv.createUser('bench', 'administrador');
  for (let i = 0; i < 10; i += 1) {
    const r = await srv.call('promociones.php', {
      token: staff.token,
      form: {
        titulo: `Foto ${i + 1}`,
        mensaje: `Producto de la semana <b>${i + 1}</b>, con descuento en mostrador.`,
        intervalo: '1',
        fijada: '0',
        modo_programacion: 'rango',
        laboratorio_id: '',
        url_externa: '',
        fecha_inicio: '',
        fecha_fin: '',
        multiples_fechas: '[]',
        fecha_inicio2: '',
        fecha_fin2: '',
        orden: String(i),
        meses: '',
        semanas_mes: '',
        dias_semana: '',
        imagen: { data: pictureJpeg(i), type: 'image/jpeg', name: `foto-${i + 1}.jpg` },
      },
    });
    if (!r.body || r.body.success !== true) throw new Error(`promotion ${i} refused: ${r.text}`);
  }
  await srv.stopProcess('SIGTERM');
  return srv;
}

// Every promotion's interval, written straight into the store while the
// server is stopped: the API keeps intervals at one second or more, and the
// accelerated run needs less.
function setIntervals(dataDir, seconds) {
  execFileSync('sqlite3', [path.join(dataDir, 'orbia.db'), `UPDATE promociones SET intervalo_segundos = ${Number(seconds)};`]);
}

// ---- one program -----------------------------------------------------------

// The workstation's first-run answers, typed and clicked like a user's.
const WORKSTATION_NAME = 'Caja Uno';

class Running {
  constructor(program, desktop) {
    this.program = program;
    this.desktop = desktop;
    this.home = makeHome();
    if (opt['reduced-motion']) {
      fs.mkdirSync(path.join(this.home, '.config', 'gtk-3.0'), { recursive: true });
      fs.writeFileSync(path.join(this.home, '.config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=0\n');
    }
    this.appended = 0;
    this.ask = null; // the last "ASK ..." line's words
    this.askAt = 0;
    this.renderer = '';
    this.waiters = [];
    this.child = spawn(program.file, [], { env: { ...hostEnv(desktop, this.home), ...program.env() }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((r) => this.child.once('exit', r));
    this.child.stderr.on('data', (d) => {
      const m = /renderer: ([^\n]*)/.exec(String(d));
      if (m && !this.renderer) this.renderer = m[1];
    });
    let buffer = '';
    this.child.stdout.on('data', (d) => {
      buffer += d;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const m = /^APPEND (\d+)/.exec(line);
        if (m) this.appended += Number(m[1]);
        if (line === 'READY') this.ready = true;
        if (line.startsWith('ASK ')) {
          this.ask = line.slice(4).split(' ');
          this.askAt = Date.now();
        }
        for (const w of [...this.waiters])
          if (w.pred()) {
            this.waiters.splice(this.waiters.indexOf(w), 1);
            w.resolve();
          }
      }
    });
  }

  until(pred, what, timeoutMs) {
    if (pred()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.program.name}: ${what} not seen in ${timeoutMs} ms`)), timeoutMs);
      this.waiters.push({
        pred,
        resolve: () => {
          clearTimeout(timer);
          resolve();
        },
      });
    });
  }

  untilAppended(n, timeoutMs) {
    return this.until(() => this.appended >= n, `${n} messages`, timeoutMs);
  }

  async xdo(args) {
    await new Promise((resolve, reject) => {
      execFile('xdotool', args, { env: { ...process.env, ...this.desktop.env }, timeout: 10000 }, (err) => (err ? reject(err) : resolve()));
    });
  }

  /**
   * Answers the first-run questions the page asks: a click on "Acomodar a la
   * derecha" when the dock question shows, a click in the registration's name
   * field, the name typed and Enter when the registration shows. Each answer
   * waits for the control to stay put for 0.7 s (the window moves when it
   * docks) and is given again if the page did not move on within 10 s.
   */
  async answerFirstRun(timeoutMs = 180000) {
    const deadline = Date.now() + timeoutMs;
    await this.until(() => this.ask, 'a first-run question', timeoutMs);
    while (this.ask[0] !== 'done') {
      if (Date.now() > deadline) throw new Error(`${this.program.name}: first-run questions still open (${this.ask.join(' ')})`);
      const seen = this.askAt;
      await this.until(() => this.askAt !== seen || Date.now() - seen >= 700, 'a steady question', 5000).catch(() => {});
      await sleep(Math.max(0, 700 - (Date.now() - this.askAt)));
      if (this.askAt !== seen) continue;
      const [kind, x, y] = this.ask;
      if (kind === 'dock' || kind === 'registration') {
        const [win] = await visibleWindows(this.desktop, this.child.pid);
        if (win) {
          await this.xdo(['mousemove', '--window', win, x, y, 'click', '1']);
          if (kind === 'registration') {
            await this.xdo(['key', '--clearmodifiers', 'ctrl+a']);
            await this.xdo(['type', '--delay', '40', WORKSTATION_NAME]);
            await this.xdo(['key', 'Return']);
          }
        }
      }
      await this.until(() => this.askAt !== seen, 'the page moving on', 10000).catch(() => {});
    }
  }

  async stop() {
    const tree = descendants(this.child.pid);
    this.child.kill('SIGTERM');
    await Promise.race([this.exited, sleep(3000)]);
    for (const pid of tree) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// Starts a program, answers its first-run questions and waits for the
// reloaded page's READY; the shipped host's renderer is remembered.
async function startAnswered(program, desktop) {
  const run = new Running(program, desktop);
  await run.until(() => run.ready, 'READY', 120000);
  await run.answerFirstRun();
  if (program === PROGRAMS.host && run.renderer) hostRenderer = /shared memory/.test(run.renderer) ? 'shared memory' : 'gpu';
  return run;
}

async function screenshot(desktop, file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await new Promise((resolve) => {
    execFile('import', ['-window', 'root', file], { env: { ...process.env, ...desktop.env }, timeout: 20000 }, () => resolve());
  });
}

function delta(after, before) {
  const out = {};
  for (const k of new Set([...Object.keys(after), ...Object.keys(before)])) out[k] = (after[k] || 0) - (before[k] || 0);
  return out;
}

async function rotationPhase(program, desktop) {
  const run = await startAnswered(program, desktop);
  try {
    const a0 = run.appended;
    await run.untilAppended(a0 + WARMUP, (WARMUP * INTERVAL + 120) * 1000);
    const cpu0 = cpuByProcess(run.child.pid);
    const n0 = run.appended;
    const pss0 = pssMiB(run.child.pid);
    const t0 = Date.now();
    await run.untilAppended(n0 + ROTATIONS, (ROTATIONS * INTERVAL * 5 + 60) * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const cpu = delta(cpuByProcess(run.child.pid), cpu0);
    const n = run.appended - n0;
    const pss1 = pssMiB(run.child.pid);
    // Between two messages: the entry (0.4 s) has finished and the next
    // message is not due yet, so the screen is at rest.
    await sleep(Math.min(INTERVAL * 1000 * 0.55, 900));
    await screenshot(desktop, path.join(opt.shots, `${opt.label || 'run'}-${program.key}.png`));
    return { renderer: run.renderer, messages: n, seconds, cpu, cpuPerMessage: total(cpu) / n, pssStart: pss0, pssEnd: pss1 };
  } finally {
    await run.stop();
  }
}

async function steadyPhase(program, desktop) {
  const run = await startAnswered(program, desktop);
  try {
    await run.untilAppended(run.appended + 2, 120000);
    // The whole steady state over STEADY_S seconds.
    const c0 = total(cpuByProcess(run.child.pid));
    const n0 = run.appended;
    const t0 = Date.now();
    await sleep(STEADY_S * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const cpu = total(cpuByProcess(run.child.pid)) - c0;
    // Then quiet seconds, past the start-up's own work: from 2 s after a
    // message until 2 s before the next one.
    const mark = run.appended;
    await run.untilAppended(mark + 1, 30000);
    await sleep(2000);
    const q0 = threadTimes(run.child.pid);
    const quietStart = Date.now();
    await sleep(6000);
    const quietSeconds = (Date.now() - quietStart) / 1000;
    const quiet = cpuBetween(q0, threadTimes(run.child.pid));
    const quietByProcess = Object.fromEntries(Object.entries(quiet).map(([k, v]) => [k, v / quietSeconds]));
    const quietMessages = run.appended - mark - 1;
    return {
      seconds,
      cpu,
      share: cpu / seconds,
      messages: run.appended - n0,
      quietShare: total(quietByProcess),
      quietByProcess,
      quietMessages,
    };
  } finally {
    await run.stop();
  }
}

/** Where the memory went between two sets of samples: the change of each process's mean, by kind. */
function changeByProcess(first, last) {
  const meanOf = (xs, name, kind) => xs.reduce((a, s) => a + (s.byProcess?.[name]?.[kind] || 0), 0) / Math.max(1, xs.length);
  const out = {};
  for (const name of new Set([...first, ...last].flatMap((s) => Object.keys(s.byProcess || {})))) {
    out[name] = Object.fromEntries(['anon', 'file', 'shmem'].map((k) => [k, meanOf(last, name, k) - meanOf(first, name, k)]));
  }
  return out;
}

async function longPhase(program, desktop) {
  const run = await startAnswered(program, desktop);
  const samples = [];
  const sample = (at) => {
    const byProcess = pssByProcess(run.child.pid);
    samples.push({ at, pss: pssTotal(byProcess), byProcess });
  };
  try {
    await run.untilAppended(run.appended + WARMUP, 120000);
    const n0 = run.appended;
    const c0 = total(cpuByProcess(run.child.pid));
    const t0 = Date.now();
    while (run.appended - n0 < LONG) {
      sample(run.appended - n0);
      const before = run.appended;
      await run.untilAppended(before + 20, 600000);
    }
    sample(run.appended - n0);
    const mean = (xs) => xs.reduce((a, s) => a + s.pss, 0) / Math.max(1, xs.length);
    const first = samples.filter((s) => s.at <= HOUR_EQUIVALENT);
    const last = samples.filter((s) => s.at >= run.appended - n0 - HOUR_EQUIVALENT);
    return {
      messages: run.appended - n0,
      seconds: (Date.now() - t0) / 1000,
      cpuPerMessage: (total(cpuByProcess(run.child.pid)) - c0) / (run.appended - n0),
      firstHour: mean(first),
      lastHour: mean(last),
      change: changeByProcess(first, last),
      min: Math.min(...samples.map((s) => s.pss)),
      max: Math.max(...samples.map((s) => s.pss)),
      samples,
    };
  } finally {
    await run.stop();
  }
}

/** The first start with its questions open: what a new workstation costs until someone answers. */
async function firstRunPhase(program, desktop) {
  const run = new Running(program, desktop);
  try {
    await run.until(() => run.ready, 'READY', 120000);
    await run.until(() => ['registration', 'dock'].includes(run.ask?.[0]), 'a first-run question', 60000);
    await run.untilAppended(run.appended + 2, 120000);
    const c0 = total(cpuByProcess(run.child.pid));
    const n0 = run.appended;
    const t0 = Date.now();
    await sleep(FIRST_RUN_S * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const share = (total(cpuByProcess(run.child.pid)) - c0) / seconds;
    await screenshot(desktop, path.join(opt.shots, `${opt.label || 'run'}-first-run-${program.key}.png`));
    return { renderer: run.renderer, seconds, share, messages: run.appended - n0, asking: run.ask.join(' ') };
  } finally {
    await run.stop();
  }
}

const SOAK_SAMPLE_S = 30;
const SOAK_SETTLE_MIN = 5;

/** A soak at the rotation interval: PSS every 30 s, judged from the fifth minute on. */
async function soakPhase(program, desktop) {
  const run = await startAnswered(program, desktop);
  const samples = [];
  try {
    const t0 = Date.now();
    const n0 = run.appended;
    const c0 = total(cpuByProcess(run.child.pid));
    while (Date.now() - t0 < SOAK_MIN * 60000) {
      const byProcess = pssByProcess(run.child.pid);
      samples.push({
        minute: (Date.now() - t0) / 60000,
        messages: run.appended - n0,
        pss: pssTotal(byProcess),
        own: ownTotal(byProcess),
        byProcess,
      });
      await sleep(SOAK_SAMPLE_S * 1000);
    }
    const byProcess = pssByProcess(run.child.pid);
    samples.push({
      minute: (Date.now() - t0) / 60000,
      messages: run.appended - n0,
      pss: pssTotal(byProcess),
      own: ownTotal(byProcess),
      byProcess,
    });
    const messages = run.appended - n0;
    const settled = samples.filter((s) => s.minute >= SOAK_SETTLE_MIN);
    const reference = settled[0]?.pss ?? NaN;
    const departures = settled.map((s) => s.pss - reference);
    const ownReference = settled[0]?.own ?? NaN;
    const ownDepartures = settled.map((s) => s.own - ownReference);
    return {
      renderer: run.renderer,
      minutes: (Date.now() - t0) / 60000,
      messages,
      cpuPerMessage: (total(cpuByProcess(run.child.pid)) - c0) / messages,
      pssStart: samples[0].pss,
      pssAtSettle: reference,
      pssEnd: samples.at(-1).pss,
      departureMin: Math.min(...departures),
      departureMax: Math.max(...departures),
      ownAtSettle: ownReference,
      ownEnd: samples.at(-1).own,
      ownDepartureMin: Math.min(...ownDepartures),
      ownDepartureMax: Math.max(...ownDepartures),
      change: changeByProcess(settled.slice(0, 2), settled.slice(-2)),
      samples: samples.map(({ minute, messages: m, pss, own }) => ({ minute, messages: m, pss, own })),
    };
  } finally {
    await run.stop();
  }
}

// ---- main ------------------------------------------------------------------

for (const p of chosen) {
  if (!fs.existsSync(p.file)) throw new Error(`${p.file} is missing: build the targets first (bench/host/rotation.sh)`);
}
const dataDir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'orbia-rotation-bench-'));
const results = { label: opt.label, interval: INTERVAL, rotations: ROTATIONS, programs: {} };
const desktop = await startDesktop({ compositor: false });
let srv = null;
try {
  srv = await prepareData(dataDir);
  setIntervals(dataDir, INTERVAL);
  await srv.launch();
  for (const p of chosen) results.programs[p.name] = {};
  // The shipped host first: the other renderer is the one it did not pick.
  if (ROTATIONS > 0) for (const p of chosen) results.programs[p.name].rotation = await rotationPhase(p, desktop);
  if (FIRST_RUN_S > 0) for (const p of chosen) results.programs[p.name].firstRun = await firstRunPhase(p, desktop);
  if (STEADY_S > 0) {
    await srv.stopProcess('SIGTERM');
    setIntervals(dataDir, 10);
    await srv.launch();
    for (const p of chosen) results.programs[p.name].steady = await steadyPhase(p, desktop);
  }
  if (SOAK_MIN > 0) {
    await srv.stopProcess('SIGTERM');
    setIntervals(dataDir, INTERVAL);
    await srv.launch();
    for (const p of chosen) results.programs[p.name].soak = await soakPhase(p, desktop);
  }
  if (LONG > 0) {
    await srv.stopProcess('SIGTERM');
    setIntervals(dataDir, LONG_INTERVAL);
    await srv.launch();
    for (const p of chosen) results.programs[p.name].long = await longPhase(p, desktop);
  }
} finally {
  if (srv) await srv.stopProcess('SIGTERM');
  await desktop.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}

// ---- report ----------------------------------------------------------------

const f = (n, d = 3) => (Number.isFinite(n) ? n.toFixed(d) : '-');
const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`\nFeed running cost${opt.label ? ` (${opt.label})` : ''}: 13 promotions (3 demo, 10 pictures 1200x800), load average ${load}`);
const rows = [];
for (const [name, r] of Object.entries(results.programs)) {
  const rot = r.rotation;
  const renderer = (r.rotation || r.soak || r.firstRun || {}).renderer;
  if (renderer) rows.push({ program: name, measure: 'renderer (start-up line)', value: '', detail: renderer });
  if (rot) {
    const parts = Object.entries(rot.cpu)
      .filter(([, s]) => s > 0.005)
      .map(([k, s]) => `${k} ${f(s / rot.messages)}`)
      .join(', ');
    rows.push({
      program: name,
      measure: `CPU s per message at ${INTERVAL} s (${rot.messages} msgs)`,
      value: f(rot.cpuPerMessage),
      detail: parts,
    });
    rows.push({
      program: name,
      measure: 'PSS MiB start -> end of that run',
      value: `${f(rot.pssStart, 1)} -> ${f(rot.pssEnd, 1)}`,
      detail: '',
    });
  }
  if (r.steady) {
    rows.push({
      program: name,
      measure: `share of a core at 10 s intervals (${f(r.steady.seconds, 0)} s, ${r.steady.messages} msgs)`,
      value: `${f(r.steady.share * 100, 2)} %`,
      detail: '',
    });
    rows.push({
      program: name,
      measure: 'share of a core between messages (6 s quiet)',
      value: `${f(r.steady.quietShare * 100, 2)} %`,
      detail: `${r.steady.quietMessages} msgs meanwhile; ${Object.entries(r.steady.quietByProcess)
        .filter(([, v]) => v > 0)
        .map(([k, v]) => `${k} ${f(v * 100, 2)} %`)
        .join(', ')}`,
    });
  }
  if (r.firstRun) {
    rows.push({
      program: name,
      measure: `first start, questions open (${f(r.firstRun.seconds, 0)} s, ${r.firstRun.messages} msgs beneath)`,
      value: `${f(r.firstRun.share * 100, 1)} %`,
      detail: `asking: ${r.firstRun.asking}`,
    });
  }
  if (r.soak) {
    const k = r.soak;
    rows.push({
      program: name,
      measure: `soak ${f(k.minutes, 1)} min at ${INTERVAL} s: CPU s per message`,
      value: f(k.cpuPerMessage),
      detail: `${k.messages} msgs`,
    });
    rows.push({
      program: name,
      measure: `soak PSS MiB start / at ${SOAK_SETTLE_MIN} min / end`,
      value: `${f(k.pssStart, 1)} / ${f(k.pssAtSettle, 1)} / ${f(k.pssEnd, 1)}`,
      detail: `after ${SOAK_SETTLE_MIN} min: ${f(k.departureMin, 1)} .. +${f(k.departureMax, 1)} MiB`,
    });
    rows.push({
      program: name,
      measure: `soak own memory MiB (PSS anon + shmem) at ${SOAK_SETTLE_MIN} min / end`,
      value: `${f(k.ownAtSettle, 1)} / ${f(k.ownEnd, 1)}`,
      detail: `after ${SOAK_SETTLE_MIN} min: ${f(k.ownDepartureMin, 1)} .. +${f(k.ownDepartureMax, 1)} MiB`,
    });
    rows.push({
      program: name,
      measure: 'soak PSS change by process (anon/file/shmem)',
      value: '',
      detail: Object.entries(k.change)
        .map(([n, c]) => `${n} ${f(c.anon, 1)}/${f(c.file, 1)}/${f(c.shmem, 1)}`)
        .join(', '),
    });
  }
  if (r.long) {
    rows.push({
      program: name,
      measure: `long run: ${r.long.messages} msgs at ${LONG_INTERVAL} s, CPU s per message`,
      value: f(r.long.cpuPerMessage),
      detail: `${f(r.long.seconds, 0)} s`,
    });
    rows.push({
      program: name,
      measure: `long run PSS MiB: first ${HOUR_EQUIVALENT} msgs -> last ${HOUR_EQUIVALENT}`,
      value: `${f(r.long.firstHour, 1)} -> ${f(r.long.lastHour, 1)}`,
      detail: `min ${f(r.long.min, 1)} max ${f(r.long.max, 1)}, change ${f(r.long.lastHour - r.long.firstHour, 1)}`,
    });
    rows.push({
      program: name,
      measure: 'long run PSS change by process (anon/file/shmem)',
      value: '',
      detail: Object.entries(r.long.change)
        .map(([k, c]) => `${k} ${f(c.anon, 1)}/${f(c.file, 1)}/${f(c.shmem, 1)}`)
        .join(', '),
    });
  }
}
console.table(rows);
const of = (p) => results.programs[p.name];
const host = of(PROGRAMS.host);
const other = of(PROGRAMS['host-other']);
if (host?.rotation && other?.rotation) {
  console.log(
    `renderers in the host: other / shipped CPU per message ${f(other.rotation.cpuPerMessage / host.rotation.cpuPerMessage, 2)}x`
  );
}
// The host against the minimal program drawing the same way.
const sameWay = hostRenderer === 'shared memory' ? of(PROGRAMS['minimal-shm']) : of(PROGRAMS.minimal);
if (host?.rotation && sameWay?.rotation) {
  console.log(
    `ratio host / minimal + same page (same renderer): CPU per message ${f(host.rotation.cpuPerMessage / sameWay.rotation.cpuPerMessage, 2)}x,` +
      ` PSS at end ${f(host.rotation.pssEnd / sameWay.rotation.pssEnd, 2)}x`
  );
}
if (host?.rotation) {
  const met = host.rotation.cpuPerMessage <= 0.1;
  console.log(
    `target: at most 0.1 s of CPU per message in the host as shipped  ->  ${met ? 'met' : 'NOT met'} (${f(host.rotation.cpuPerMessage)} s)`
  );
}
if (host?.soak) {
  // Judged only when the soak went past its first minutes.
  const flat = Number.isFinite(host.soak.pssAtSettle) && host.soak.departureMax <= 5 && host.soak.departureMin >= -5;
  console.log(
    `target: PSS within ±5 MiB after the first ${SOAK_SETTLE_MIN} min of the soak  ->  ${flat ? 'met' : 'NOT met'}` +
      ` (${f(host.soak.departureMin, 1)} .. +${f(host.soak.departureMax, 1)} MiB)`
  );
  const ownFlat = Number.isFinite(host.soak.ownAtSettle) && host.soak.ownDepartureMax <= 5 && host.soak.ownDepartureMin >= -5;
  console.log(
    `  the same for the program's own memory (file-backed PSS moves when other programs map the same libraries)  ->  ` +
      `${ownFlat ? 'met' : 'NOT met'} (${f(host.soak.ownDepartureMin, 1)} .. +${f(host.soak.ownDepartureMax, 1)} MiB)`
  );
  console.log(
    `target: at most 0.1 s of CPU per message over the soak  ->  ${host.soak.cpuPerMessage <= 0.1 ? 'met' : 'NOT met'} (${f(host.soak.cpuPerMessage)} s)`
  );
}
if (host?.long) {
  const change = host.long.lastHour - host.long.firstHour;
  console.log(
    `target: PSS within 5 MiB between the first and last hour-equivalent  ->  ${Math.abs(change) <= 5 ? 'met' : 'NOT met'} (${f(change, 1)} MiB)`
  );
}
const out = path.join(SOURCE_DIR, 'bench', 'results');
fs.mkdirSync(out, { recursive: true });
fs.writeFileSync(path.join(out, `host-rotation${opt.label ? `-${opt.label}` : ''}.json`), JSON.stringify(results, null, 1));
