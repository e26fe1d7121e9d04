// The promotion list's rebuild after an edit and the server's cold start,
// for this build and, side by side in the same run, a baseline build (e.g.
// main's): per store size, the server's own read and rendering times
// (from its log) for edits made with nobody reading the list, and with 8
// wrk threads on 64 connections reading it meanwhile (they get the old
// version until the new one is in); then the time from launch to the first
// whole list answer, with that store and with an empty one. Both binaries
// run as shipped: only the data folder and free ports are given.
//
//   node bench/server/rebuild_bench.mjs [--sizes 500,10000] [--devices 5000] [--edits 7] [--starts 7]
//       [--baseline path/to/orbia-server]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SERVER_BIN } from '../../tests/lib/server.mjs';
import { coldStart, get, launch, table, tokenFor } from './launch.mjs';
import { emptyStore, growStore, seedStore } from './seed.mjs';
import { benchOptions, median } from './wrk.mjs';

const { args } = benchOptions();
const SIZES = String(args.sizes || '500,10000')
  .split(',')
  .map(Number);
const DEVICES = Number(args.devices ?? 5000);
const EDITS = Number(args.edits || 7);
const STARTS = Number(args.starts || 7);
const BASELINE = args.baseline || process.env.ORBIA_BASELINE_SERVER || '';
const BINARIES = [{ name: 'this build', bin: SERVER_BIN }, ...(BASELINE ? [{ name: 'baseline', bin: BASELINE }] : [])];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// wrk until stopped: 8 threads, 64 connections reading the whole list.
function readers(url) {
  const child = spawn('wrk', ['-t8', '-c64', '-d600s', url], { stdio: 'ignore' });
  const exited = new Promise((r) => child.once('exit', r));
  return {
    stop: async () => {
      child.kill('SIGINT');
      await exited;
    },
  };
}

// `count` edits of one promotion, each once the previous one is in the
// list: the server's read and rendering times for each (median).
async function rebuilds(server, token, id, count) {
  const read = [];
  const render = [];
  for (let k = 0; k < count; k++) {
    await sleep(100);
    const ready = server.next((e) => e.event === 'promotion_list_ready');
    const form = new FormData();
    form.append('id', String(id));
    form.append('titulo', `Editada ${k} ${Math.random().toString(36).slice(2, 6)}`);
    const res = await fetch(`${server.apiBase}/edit_promocion.php`, {
      method: 'POST',
      body: form,
      headers: { Authorization: `Bearer ${token}` },
    });
    if (!(await res.json()).success) throw new Error('the edit failed');
    const e = await ready;
    read.push(e.read_ms);
    render.push(e.render_ms);
  }
  return { read: median(read), render: median(render) };
}

async function measureRebuilds(bin, dataDir, size, user) {
  const server = await launch(bin, dataDir);
  try {
    const listUrl = `${server.apiBase}/promociones.php`;
    const list = JSON.parse((await get(listUrl)).body.toString('utf8')).promociones;
    if (list.length !== size) throw new Error(`expected ${size} promotions, the list has ${list.length}`);
    const token = await tokenFor(dataDir, server.apiBase, user);
    const id = list[Math.floor(size / 2)].id;
    const quiet = await rebuilds(server, token, id, EDITS);
    const load = readers(listUrl);
    try {
      await sleep(500);
      const busy = await rebuilds(server, token, id, EDITS);
      return { quiet, busy };
    } finally {
      await load.stop();
    }
  } finally {
    await server.stop();
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-bench-rebuild-'));
try {
  const seedDir = path.join(work, 'seed');
  await seedStore(seedDir);
  const emptyDir = path.join(work, 'empty');
  await emptyStore(emptyDir);
  const rows = [];
  const starts = [];
  for (const size of SIZES) {
    const dataDir = path.join(work, `store-${size}`);
    fs.cpSync(seedDir, dataDir, { recursive: true });
    growStore(path.join(dataDir, 'orbia.db'), size, DEVICES);
    const figures = [];
    for (const [i, b] of BINARIES.entries()) figures.push(await measureRebuilds(b.bin, dataDir, size, `editor${size}x${i}`));
    rows.push({ size, figures });
    const times = BINARIES.map(() => []);
    for (let k = 0; k < STARTS; k++) for (const [i, b] of BINARIES.entries()) times[i].push((await coldStart(b.bin, dataDir)).ms);
    starts.push({ what: `${size} promotions + ${DEVICES} devices`, ms: times.map(median) });
  }
  const times = BINARIES.map(() => []);
  for (let k = 0; k < STARTS; k++) for (const [i, b] of BINARIES.entries()) times[i].push((await coldStart(b.bin, emptyDir)).ms);
  starts.push({ what: 'empty store', ms: times.map(median) });

  const names = BINARIES.map((b) => b.name);
  const ratio = (xs) => (xs.length > 1 ? [(xs[0] / xs[1]).toFixed(2)] : []);
  const ratioHead = names.length > 1 ? ['ratio'] : [];
  console.log(
    `list rebuild after an edit (server's figures, median of ${EDITS}), ${os.cpus().length} cores, load average ${os.loadavg()[0].toFixed(1)}`
  );
  console.log('');
  const out = [];
  for (const r of rows) {
    for (const [cond, key] of [
      ['nobody reading', 'quiet'],
      ['8 wrk threads reading', 'busy'],
    ]) {
      const read = r.figures.map((f) => f[key].read);
      const render = r.figures.map((f) => f[key].render);
      out.push([r.size, cond, ...read.map((x) => x.toFixed(2)), ...render.map((x) => x.toFixed(2)), ...ratio(render)]);
    }
  }
  console.log(
    table(
      ['promotions', 'readers', ...names.map((n) => `read ms (${n})`), ...names.map((n) => `read + render ms (${n})`), ...ratioHead],
      out
    )
  );
  console.log('');
  console.log(`cold start, launch to first list answer (median of ${STARTS})`);
  console.log('');
  console.log(
    table(
      ['store', ...names.map((n) => `${n} ms`), ...ratioHead],
      starts.map((s) => [s.what, ...s.ms.map((x) => x.toFixed(1)), ...ratio(s.ms)])
    )
  );
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
