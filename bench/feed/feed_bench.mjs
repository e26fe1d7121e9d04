// See run.sh. Prints two tables: memory over a long rotation, and the cost of
// a refresh that brings an unchanged list.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startServer } from '../../tests/lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../tests/lib/browser.mjs';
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
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

// A stand-in for Canva's player: a small page with a script, like the real one.
const FRAME_PAGE = '<!doctype html><body style="margin:0;background:#7c3aed;color:#fff;font:20px sans-serif">'
  + '<div id="t">Diseño</div><script>let n=0;setInterval(()=>{document.getElementById("t").textContent="Diseño "+(++n)},500)</script>';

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

async function rotationBench(srv, site) {
  const api = promotions(srv);
  const colours = ['#10b981', '#6366f1', '#f59e0b', '#ef4444', '#0ea5e9', '#a855f7', '#14b8a6', '#84cc16'];
  for (let i = 0; i < 8; i += 1) {
    await api.create({ titulo: `Imagen ${i}`, mensaje: `Oferta <b>${i}</b> en toda la línea`, intervalo: '1' }, png(colours[i], '600x400'));
    await api.create({ titulo: `Canva ${i}`, intervalo: '1', url_externa: `https://www.canva.com/design/DAG${i}/x/edit` });
    await api.create({ titulo: `Texto ${i}`, mensaje: '<i>Solo</i> texto '.repeat(10), intervalo: '1', fijada: String(i % 2) });
  }
  // Two browsers side by side: one rotates 250 times faster than real time
  // (a one-second promotion lasts 4 ms), the other shows the same page with
  // its rotation slowed to a halt, as a baseline.
  const feedBrowser = await launchBrowser();
  const idleBrowser = await launchBrowser();
  const open = async (b, timescale) => {
    const page = await b.newPage();
    await page.context().route('https://www.canva.com/**', (r) => r.fulfill({ contentType: 'text/html', body: FRAME_PAGE }));
    await page.context().route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (r) => r.abort());
    await page.goto(site.url(`/index.html?timescale=${timescale}`));
    await page.waitForFunction(() => window.__feedBench.appended > 0);
    return page;
  };
  const feed = await open(feedBrowser, 250);
  const idle = await open(idleBrowser, 0.0001);
  const reach = (n) => feed.waitForFunction((k) => window.__feedBench.appended >= k, n, { timeout: 0, polling: 100 });
  await reach(WARMUP);
  const before = { feed: await measure(feedBrowser, feed), idle: await measure(idleBrowser, idle) };
  const start = await feed.evaluate(() => window.__feedBench.appended);
  const t0 = Date.now();
  // Renderer memory along the way: embedded pages live in renderer processes
  // of their own, whose garbage is collected in waves, not message by message.
  const samples = { feed: [], idle: [] };
  const step = Math.max(100, Math.floor(MESSAGES / 20));
  for (let n = step; n < MESSAGES; n += step) {
    await reach(start + n);
    samples.feed.push(renderersOf(await processList(feedBrowser)).pss);
    samples.idle.push(renderersOf(await processList(idleBrowser)).pss);
  }
  await reach(start + MESSAGES);
  const seconds = (Date.now() - t0) / 1000;
  const after = { feed: await measure(feedBrowser, feed), idle: await measure(idleBrowser, idle) };
  for (const who of ['feed', 'idle']) samples[who].push(after[who].pss);
  await feedBrowser.close();
  await idleBrowser.close();
  await api.removeAll();
  return { before, after, seconds, samples };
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
      ...(i % 4 === 1 ? { modo_programacion: 'semanal', multiples_fechas: '', meses: '1,2,3,4,5,6,7,8,9,10,11,12', dias_semana: '1,2,3,4,5,6,7' } : {}),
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
  const timings = await page.evaluate(async ({ url: u, runs }) => {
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
  }, { url, runs: RUNS });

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
  return { timings, before, after, createSeconds };
}

async function main() {
  const srv = await startServer({ exitPassword: null });
  const dist = await buildPage({ apiBase: srv.apiBase, entry: 'bench/feed/entry.js' });
  const site = await serveStatic(dist);
  try {
    const rot = await rotationBench(srv, site);
    const ref = await refreshBench(srv, site);

    const rows = [];
    const line = (name, b, a, unit, scale, digits = 1) => rows.push([name, fmt(b / scale, digits), fmt(a / scale, digits),
      `${a - b >= 0 ? '+' : ''}${fmt((a - b) / scale, digits)}`, fmt(a / b, 3), unit]);
    console.log(`\nFeed rotation: ${MESSAGES} messages after ${WARMUP} of warm-up, page timers 250x faster`
      + ` (${fmt(rot.seconds * 1000 / MESSAGES, 1)} ms per message); 24 one-second promotions: 8 images, 8 embedded pages, 8 texts`);
    for (const [who, label] of [['feed', 'rotating'], ['idle', 'idle (baseline)']]) {
      const b = rot.before[who];
      const a = rot.after[who];
      line(`${label}: JS heap`, b.heap, a.heap, 'MiB', MiB, 2);
      line(`${label}: renderer RSS (${a.renderers} proc.)`, b.rss, a.rss, 'MiB', MiB);
      line(`${label}: renderer PSS`, b.pss, a.pss, 'MiB', MiB);
      const along = rot.samples[who];
      rows.push([`${label}: renderer PSS along the run`, `min ${fmt(Math.min(...along) / MiB)}`, `max ${fmt(Math.max(...along) / MiB)}`,
        `${along.length} samples`, fmt(Math.max(...along) / b.pss, 3), 'MiB']);
      line(`${label}: DOM nodes`, b.nodes, a.nodes, 'nodes', 1, 0);
      line(`${label}: frames`, b.frames, a.frames, 'frames', 1, 0);
      line(`${label}: messages in history`, b.history, a.history, 'msgs', 1, 0);
    }
    console.table(rows.map(([m, b, a, d, r, u]) => ({ measure: m, before: b, after: a, change: d, 'after/before': r, unit: u })));

    const t = ref.timings;
    const ratio = median(t.fetch) / median(t.bare);
    console.log(`\nRefresh with an unchanged list: ${PROMOTIONS} promotions (${t.visible} visible), answer ${fmt(t.bytes / 1024, 0)} KiB`);
    console.table([
      { measure: 'processing an unchanged answer (filter, JSON text, compare)', median_ms: fmt(median(t.process), 2), p95_ms: fmt(pct(t.process, 0.95), 2), runs: t.process.length },
      { measure: 'fetchPromotions() end to end, unchanged', median_ms: fmt(median(t.fetch), 2), p95_ms: fmt(pct(t.fetch, 0.95), 2), runs: t.fetch.length },
      { measure: 'baseline: bare fetch + JSON.parse of the same list', median_ms: fmt(median(t.bare), 2), p95_ms: fmt(pct(t.bare, 0.95), 2), runs: t.bare.length },
      { measure: 'for contrast: processing a changed list (rebuild)', median_ms: fmt(median(t.changed), 2), p95_ms: fmt(pct(t.changed, 0.95), 2), runs: t.changed.length },
    ]);
    console.log(`fetchPromotions / bare fetch (median): ${fmt(ratio, 2)}`);
    console.log(`JS heap over ${RUNS * 10} unchanged refreshes: ${fmt(ref.before.heap / MiB, 2)} -> ${fmt(ref.after.heap / MiB, 2)} MiB`
      + ` (${fmt((ref.after.heap - ref.before.heap) / MiB, 2)}); renderer PSS ${fmt(ref.before.pss / MiB)} -> ${fmt(ref.after.pss / MiB)} MiB`);
    const out = path.join(process.env.ORBIA_SOURCE_DIR || '.', 'bench', 'results');
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'feed.json'), JSON.stringify({ rotation: rot, refresh: { ...ref, ratio } }, null, 1));
  } finally {
    await site.close();
    await srv.close();
  }
}

await main();
