// See run.sh. Prints two tables: memory over a long rotation, and the cost of
// a refresh that brings an unchanged list.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startServer } from '../../tests/lib/server.mjs';
import { CHROMIUM, buildPage, launchBrowser, serveStatic } from '../../tests/lib/browser.mjs';
import { png, promotions } from '../../tests/web/feed/api.mjs';

const { values: opt } = parseArgs({
  options: {
    messages: { type: 'string', default: '10000' },
    promotions: { type: 'string', default: '500' },
    runs: { type: 'string', default: '100' },
  },
});
const MESSAGES = Number(opt.messages);
const PROMOTIONS = Number(opt.promotions);
const RUNS = Number(opt.runs);
const WARMUP = 300;

const MiB = 1024 * 1024;
const fmt = (n, d = 1) => n.toFixed(d);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};

// A stand-in for Canva's player: a small page with a script, like the real one.
const FRAME_PAGE =
  '<!doctype html><body style="margin:0;background:#7c3aed;color:#fff;font:20px sans-serif">' +
  '<div id="t">Diseño</div><script>let n=0;setInterval(()=>{document.getElementById("t").textContent="Diseño "+(++n)},500)</script>';

function smapsKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const get = (k) => Number((text.match(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
    return { rss: get('Rss'), pss: get('Pss') };
  } catch {
    return { rss: 0, pss: 0 }; // the process ended meanwhile
  }
}

async function processList(browser) {
  const cdp = await browser.raw.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  return processInfo;
}

/** Summed RSS and PSS (bytes) of a browser's renderer processes. */
function renderersOf(processInfo) {
  const list = processInfo.filter((p) => p.type === 'renderer').map((p) => smapsKiB(p.id));
  return {
    count: list.length,
    rss: list.reduce((a, r) => a + r.rss, 0) * 1024,
    pss: list.reduce((a, r) => a + r.pss, 0) * 1024,
  };
}

/** Memory of one page: JS heap after a full collection, DOM counters, and its browser's renderer processes. */
async function measure(browser, page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  await cdp.detach();
  const renderers = renderersOf(await processList(browser));
  return {
    heap: heap.usedSize,
    nodes: m.Nodes,
    frames: m.Frames,
    documents: m.Documents,
    listeners: m.JSEventListeners,
    renderers: renderers.count,
    rss: renderers.rss,
    pss: renderers.pss,
    history: await page.evaluate(() => document.querySelectorAll('#chat-history > *').length),
  };
}

// Rotation runs with no automation attached to the browser: a driver keeps
// per-frame state in the renderers it controls, and the point here is what
// the page itself keeps. The page reports its own figures (see entry.js).
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--window-size=330,580',
  '--js-flags=--expose-gc',
  '--enable-precise-memory-info',
];

function startChromium(url) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-feed-bench-'));
  // Its own process group, so its helpers end with it.
  const proc = spawn(CHROMIUM, [...CHROMIUM_ARGS, `--user-data-dir=${profile}`, url], { stdio: 'ignore', detached: true });
  return {
    proc,
    async close() {
      const ended = new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
      try {
        process.kill(-proc.pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
      await ended;
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

/** Summed RSS and PSS (bytes) of the renderer processes under `root`. */
function renderersUnder(root) {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,args='])
    .toString()
    .trim()
    .split('\n')
    .map((l) => l.trim().match(/^(\d+)\s+(\d+)\s+(.*)$/))
    .filter(Boolean)
    .map(([, pid, ppid, args]) => ({ pid: Number(pid), ppid: Number(ppid), args }));
  const tree = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const r of rows)
      if (tree.has(r.ppid) && !tree.has(r.pid)) {
        tree.add(r.pid);
        grown = true;
      }
  }
  const list = rows.filter((r) => tree.has(r.pid) && r.args.includes('--type=renderer')).map((r) => smapsKiB(r.pid));
  return {
    count: list.length,
    rss: list.reduce((a, r) => a + r.rss, 0) * 1024,
    pss: list.reduce((a, r) => a + r.pss, 0) * 1024,
    largest: Math.max(0, ...list.map((r) => r.pss)) * 1024,
  };
}

async function frameServer() {
  // Another site than the page's, as Canva's player is, on another loopback address.
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(FRAME_PAGE);
  });
  await new Promise((r) => server.listen(0, '127.0.0.2', r));
  return {
    origin: `http://127.0.0.2:${server.address().port}`,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(r);
      }),
  };
}

async function rotationBench(srv, dist) {
  const api = promotions(srv);
  const frames = await frameServer();
  const colours = ['#10b981', '#6366f1', '#f59e0b', '#ef4444', '#0ea5e9', '#a855f7', '#14b8a6', '#84cc16'];
  for (let i = 0; i < 8; i += 1) {
    await api.create({ titulo: `Imagen ${i}`, mensaje: `Oferta <b>${i}</b> en toda la línea`, intervalo: '1' }, png(colours[i], '600x400'));
    await api.create({ titulo: `Diseño ${i}`, intervalo: '1', url_externa: `${frames.origin}/design/${i}/view` });
    await api.create({ titulo: `Texto ${i}`, mensaje: '<i>Solo</i> texto '.repeat(10), intervalo: '1', fijada: String(i % 2) });
  }
  const latest = {};
  const waiting = [];
  const receive = (who) => (req, res) => {
    let body = '';
    req.on('data', (c) => {
      body += c;
    });
    req.on('end', () => {
      latest[who] = { ...JSON.parse(body), at: Date.now() };
      for (const w of [...waiting])
        if (w.who === who && w.pred(latest[who])) {
          waiting.splice(waiting.indexOf(w), 1);
          w.resolve(latest[who]);
        }
      res.end('ok');
    });
  };
  const site = await serveStatic(dist, { routes: { '/report/feed': receive('feed'), '/report/idle': receive('idle') } });
  const next = (who, pred = () => true) => new Promise((resolve) => waiting.push({ who, pred, resolve }));
  // One page rotates 250 times faster than real time (a one-second promotion
  // lasts 4 ms); the other, the baseline, shows the same page with its
  // rotation slowed to a halt.
  const feed = startChromium(site.url(`/index.html?timescale=250&report=${encodeURIComponent(site.url('/report/feed'))}`));
  const idle = startChromium(site.url(`/index.html?timescale=0.0001&report=${encodeURIComponent(site.url('/report/idle'))}`));
  const snapshot = async (pred) => {
    const f = await next('feed', pred);
    const i = await next('idle');
    return { feed: { ...f, ...renderersUnder(feed.proc.pid) }, idle: { ...i, ...renderersUnder(idle.proc.pid) } };
  };
  try {
    const before = await snapshot((r) => r.appended >= WARMUP);
    const start = before.feed.appended;
    const t0 = Date.now();
    const samples = { feed: [], idle: [] };
    for (;;) {
      const r = await next('feed');
      samples.feed.push(renderersUnder(feed.proc.pid).pss);
      samples.idle.push(renderersUnder(idle.proc.pid).pss);
      if (r.appended >= start + MESSAGES) break;
    }
    const after = await snapshot();
    const seconds = (Date.now() - t0) / 1000;
    return { before, after, seconds, samples, messages: after.feed.appended - start };
  } finally {
    await feed.close();
    await idle.close();
    await site.close();
    await frames.close();
    await api.removeAll();
  }
}

async function refreshBench(srv, site) {
  const api = promotions(srv);
  const started = Date.now();
  for (let i = 0; i < PROMOTIONS; i += 1) {
    await api.create({
      titulo: `Promoción ${i} <b>destacada</b>`,
      mensaje: `Descuento del ${i % 50}% en productos seleccionados. <i>Válido hasta agotar existencias.</i>`,
      intervalo: '600',
      fijada: String(i % 7 === 0 ? 1 : 0),
      url_externa: i % 3 === 0 ? `https://www.canva.com/design/DAG${i}/x/view` : '',
      ...(i % 4 === 1
        ? { modo_programacion: 'semanal', multiples_fechas: '', meses: '1,2,3,4,5,6,7,8,9,10,11,12', dias_semana: '1,2,3,4,5,6,7' }
        : {}),
      ...(i % 4 === 2 ? { fecha_inicio: '2020-01-01', fecha_fin: '2099-12-31' } : {}),
    });
  }
  const createSeconds = (Date.now() - started) / 1000;
  const browser = await launchBrowser();
  const page = await browser.newPage();
  await page.context().route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (r) => r.abort());
  await page.goto(site.url());
  await page.waitForFunction(() => document.querySelectorAll('#chat-history > *').length > 0);
  const url = `${srv.apiBase}/promociones.php`;
  const timings = await page.evaluate(
    async ({ url: u, runs }) => {
      const bench = window.__feedBench;
      const settle = () => new Promise((r) => setTimeout(r, 5)); // let the cache upkeep of a pass finish
      const out = { process: [], fetch: [], bare: [], changed: [] };
      const answer = await (await fetch(`${u}?_t=${Date.now()}`)).json();
      const visible = answer.promociones.length;
      for (let i = 0; i < runs * 2; i += 1) {
        const t = performance.now();
        bench.processAnswer(answer);
        out.process.push(performance.now() - t);
        await settle();
      }
      for (let i = 0; i < runs; i += 1) {
        let t = performance.now();
        await bench.fetchPromotions();
        out.fetch.push(performance.now() - t);
        await settle();
        t = performance.now();
        JSON.parse(await (await fetch(`${u}?_t=${Date.now()}`)).text());
        out.bare.push(performance.now() - t);
        await settle();
      }
      // For contrast: a list that differs in one title each time, rebuilt every pass.
      const other = structuredClone(answer);
      for (let i = 0; i < runs; i += 1) {
        other.promociones[i % other.promociones.length].titulo += '.';
        const t = performance.now();
        bench.processAnswer(i % 2 ? answer : other);
        out.changed.push(performance.now() - t);
        await settle();
      }
      bench.processAnswer(answer);
      return { ...out, visible, bytes: JSON.stringify(answer).length };
    },
    { url, runs: RUNS }
  );

  // Memory over many unchanged refreshes.
  const before = await measure(browser, page);
  await page.evaluate(async (n) => {
    for (let i = 0; i < n; i += 1) {
      await window.__feedBench.fetchPromotions();
      await new Promise((r) => setTimeout(r, 2));
    }
  }, RUNS * 10);
  const after = await measure(browser, page);
  await browser.close();

  // Baseline side by side: the same number of bare fetches of the same list
  // in a fresh browser, since a renderer's allocator grows to a plateau under
  // any repeated large answer.
  const bare = await launchBrowser();
  const bpage = await bare.newPage();
  await bpage.context().route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (r) => r.abort());
  await bpage.goto(site.url());
  await bpage.waitForFunction(() => window.__feedBench.appended > 0);
  const bareBefore = await measure(bare, bpage);
  await bpage.evaluate(
    async ({ u, n }) => {
      for (let i = 0; i < n; i += 1) {
        JSON.parse(await (await fetch(`${u}?_t=${Date.now()}`)).text());
        await new Promise((r) => setTimeout(r, 2));
      }
    },
    { u: url, n: RUNS * 10 }
  );
  const bareAfter = await measure(bare, bpage);
  await bare.close();
  return { timings, before, after, bareBefore, bareAfter, createSeconds };
}

async function main() {
  const srv = await startServer({ exitPassword: null });
  const dist = await buildPage({ apiBase: srv.apiBase, entry: 'bench/feed/entry.js' });
  const site = await serveStatic(dist);
  try {
    const rot = await rotationBench(srv, dist);
    const ref = await refreshBench(srv, site);

    const rows = [];
    const line = (name, b, a, unit, scale, digits = 1) =>
      rows.push([
        name,
        fmt(b / scale, digits),
        fmt(a / scale, digits),
        `${a - b >= 0 ? '+' : ''}${fmt((a - b) / scale, digits)}`,
        b ? fmt(a / b, 3) : '-',
        unit,
      ]);
    console.log(
      `\nFeed rotation: ${MESSAGES} messages after ${WARMUP} of warm-up, page timers 250x faster` +
        ` (${fmt((rot.seconds * 1000) / rot.messages, 1)} ms per message, no automation attached); 24 one-second promotions: 8 images, 8 embedded pages, 8 texts`
    );
    for (const [who, label] of [
      ['feed', 'rotating'],
      ['idle', 'idle (baseline)'],
    ]) {
      const b = rot.before[who];
      const a = rot.after[who];
      line(`${label}: JS heap`, b.heap, a.heap, 'MiB', MiB, 2);
      line(`${label}: renderer RSS (${a.count} proc.)`, b.rss, a.rss, 'MiB', MiB);
      line(`${label}: renderer PSS`, b.pss, a.pss, 'MiB', MiB);
      line(`${label}: largest renderer PSS`, b.largest, a.largest, 'MiB', MiB);
      const along = rot.samples[who];
      rows.push([
        `${label}: renderer PSS along the run`,
        `min ${fmt(Math.min(...along) / MiB)}`,
        `max ${fmt(Math.max(...along) / MiB)}`,
        `${along.length} samples`,
        fmt(Math.max(...along) / b.pss, 3),
        'MiB',
      ]);
      line(`${label}: DOM nodes`, b.nodes, a.nodes, 'nodes', 1, 0);
      line(`${label}: frames`, b.frames, a.frames, 'frames', 1, 0);
      line(`${label}: messages in history`, b.history, a.history, 'msgs', 1, 0);
    }
    console.table(rows.map(([m, b, a, d, r, u]) => ({ measure: m, before: b, after: a, change: d, 'after/before': r, unit: u })));

    const t = ref.timings;
    const ratio = median(t.fetch) / median(t.bare);
    console.log(`\nRefresh with an unchanged list: ${PROMOTIONS} promotions (${t.visible} visible), answer ${fmt(t.bytes / 1024, 0)} KiB`);
    console.table([
      {
        measure: 'processing an unchanged answer (filter, JSON text, compare)',
        median_ms: fmt(median(t.process), 2),
        p95_ms: fmt(pct(t.process, 0.95), 2),
        runs: t.process.length,
      },
      {
        measure: 'fetchPromotions() end to end, unchanged',
        median_ms: fmt(median(t.fetch), 2),
        p95_ms: fmt(pct(t.fetch, 0.95), 2),
        runs: t.fetch.length,
      },
      {
        measure: 'baseline: bare fetch + JSON.parse of the same list',
        median_ms: fmt(median(t.bare), 2),
        p95_ms: fmt(pct(t.bare, 0.95), 2),
        runs: t.bare.length,
      },
      {
        measure: 'for contrast: processing a changed list (rebuild)',
        median_ms: fmt(median(t.changed), 2),
        p95_ms: fmt(pct(t.changed, 0.95), 2),
        runs: t.changed.length,
      },
    ]);
    console.log(`fetchPromotions / bare fetch (median): ${fmt(ratio, 2)}`);
    const mem = [];
    const memLine = (name, b, a) =>
      mem.push({
        measure: name,
        before: fmt(b / MiB, 2),
        after: fmt(a / MiB, 2),
        change: fmt((a - b) / MiB, 2),
        'after/before': fmt(a / b, 3),
        unit: 'MiB',
      });
    memLine(`feed, ${RUNS * 10} unchanged refreshes: JS heap`, ref.before.heap, ref.after.heap);
    memLine(`feed, ${RUNS * 10} unchanged refreshes: renderer PSS`, ref.before.pss, ref.after.pss);
    memLine(`baseline, ${RUNS * 10} bare fetches: JS heap`, ref.bareBefore.heap, ref.bareAfter.heap);
    memLine(`baseline, ${RUNS * 10} bare fetches: renderer PSS`, ref.bareBefore.pss, ref.bareAfter.pss);
    console.table(mem);
    const out = path.join(process.env.ORBIA_SOURCE_DIR || '.', 'bench', 'results');
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'feed.json'), JSON.stringify({ rotation: rot, refresh: { ...ref, ratio } }, null, 1));
  } finally {
    await site.close();
    await srv.close();
  }
}

await main();
