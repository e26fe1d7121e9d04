// See run.sh. Prints one table of times and memory figures with ratios.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startServer } from '../../tests/lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../tests/lib/browser.mjs';
import { chooseFiles, cropChoice, openNew, openStaffPage } from '../../tests/web/promotions/page.mjs';

const { values: opt } = parseArgs({
  options: {
    files: { type: 'string', default: '20' },
    width: { type: 'string', default: '4032' },
    height: { type: 'string', default: '3024' },
  },
});
const FILES = Number(opt.files);
const WIDTH = Number(opt.width);
const HEIGHT = Number(opt.height);
const SMALL_BATCH = Math.min(5, FILES);
const MiB = 1024 * 1024;
const fmt = (n, d = 1) => n.toFixed(d);

const vmHwm = (pid) => Number(/^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

// Phone-like pictures: a smooth gradient with fine grain, so each JPEG
// weighs a few MiB as a photo of that size does. Written to `dir`.
async function makePictures(browser, dir) {
  const tab = await browser.newPage();
  const files = [];
  for (let i = 0; i < FILES; i += 1) {
    const b64 = await tab.evaluate(
      async ([w, h, seed]) => {
        const canvas = document.createElement('canvas');
        canvas.width = w;
        canvas.height = h;
        const ctx = canvas.getContext('2d');
        const g = ctx.createLinearGradient(0, 0, w, h);
        g.addColorStop(0, `hsl(${(seed * 37) % 360}, 70%, 55%)`);
        g.addColorStop(1, `hsl(${(seed * 37 + 120) % 360}, 60%, 35%)`);
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, w, h);
        const img = ctx.getImageData(0, 0, w, h);
        let s = seed + 1;
        for (let p = 0; p < img.data.length; p += 4) {
          s = (s * 1103515245 + 12345) & 0x7fffffff;
          const n = (s & 63) - 32;
          img.data[p] += n;
          img.data[p + 1] += ((s >> 6) & 63) - 32;
          img.data[p + 2] += ((s >> 12) & 63) - 32;
        }
        ctx.putImageData(img, 0, 0);
        const blob = await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.9));
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let bin = '';
        for (let k = 0; k < bytes.length; k += 0x8000) bin += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
        return btoa(bin);
      },
      [WIDTH, HEIGHT, i]
    );
    const file = path.join(dir, `foto_${String(i + 1).padStart(2, '0')}.jpg`);
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    files.push(file);
  }
  await tab.context().close();
  return files;
}

// The baseline: the same files posted one after another by node, as the
// page posts them (the editor's field set, the file as `imagen`).
async function direct(srv, files) {
  const started = performance.now();
  for (const file of files) {
    const form = new FormData();
    for (const [k, v] of Object.entries({
      titulo: path.basename(file),
      mensaje: '',
      intervalo: '10',
      fijada: '0',
      modo_programacion: 'rango',
      laboratorio_id: '',
      url_externa: '',
      fecha_inicio: '',
      multiples_fechas: '[]',
      fecha_inicio2: '',
      fecha_fin2: '',
      orden: '0',
      fecha_fin: '',
      meses: '',
      semanas_mes: '',
      dias_semana: '',
      created_by: '1',
    }))
      form.append(k, v);
    form.append('imagen', new Blob([fs.readFileSync(file)], { type: 'image/jpeg' }), path.basename(file));
    const r = await srv.call('promociones.php', { token: srv.moderator.token, form });
    if (!r.body?.success) throw new Error(`direct post refused: ${r.text}`);
  }
  return performance.now() - started;
}

async function pageHeap(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  await cdp.detach();
  const nodes = metrics.find((m) => m.name === 'Nodes')?.value ?? 0;
  return { heap: usedSize, nodes };
}

// The batch through the editor: chosen in the file field, "Tamaño Completo"
// on the first, one save; timed from the click to the closed dialog.
async function throughPage(browser, site, srv, files) {
  const page = await openStaffPage(browser, site.url(), srv.moderator);
  await openNew(page);
  const before = await pageHeap(page);
  await page.check('#bulk-config-toggle');
  await chooseFiles(page, files);
  await cropChoice(page, path.basename(files[0]), 'cropper-full-btn');
  const started = performance.now();
  await page.click('#promo-submit-btn');
  await page.waitForFunction(
    (n) => window.promoChanged.length >= n && document.getElementById('promo-modal').classList.contains('hidden'),
    files.length,
    { timeout: 30 * 60 * 1000, polling: 100 }
  );
  const ms = performance.now() - started;
  const afterBatch = await pageHeap(page);
  await page.context().close();
  return { ms, before, after: afterBatch };
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-batch-bench-'));
  const browser = await launchBrowser();
  const servers = [];
  try {
    const files = await makePictures(browser, scratch);
    const sizes = files.map((f) => fs.statSync(f).size);
    console.log(
      `${FILES} JPEGs of ${WIDTH} x ${HEIGHT}: ${fmt(sizes.reduce((a, b) => a + b, 0) / MiB)} MiB in all, ${fmt(Math.min(...sizes) / MiB)}-${fmt(Math.max(...sizes) / MiB)} MiB each`
    );

    const fresh = async () => {
      const s = await startServer();
      servers.push(s);
      return s;
    };
    // Baseline: node posts straight to a fresh server.
    const base = await fresh();
    const idleHwm = vmHwm(base.proc.pid);
    const directMs = await direct(base, files);
    const directHwm = vmHwm(base.proc.pid);

    // The page, on fresh servers: a small batch, then the whole one.
    const small = await fresh();
    const smallSite = await serveStatic(await buildPage({ apiBase: small.apiBase, entry: 'tests/web/promotions/entry.js' }));
    await throughPage(browser, smallSite, small, files.slice(0, SMALL_BATCH));
    const smallHwm = vmHwm(small.proc.pid);
    await smallSite.close();

    const whole = await fresh();
    const site = await serveStatic(await buildPage({ apiBase: whole.apiBase, entry: 'tests/web/promotions/entry.js' }));
    const run = await throughPage(browser, site, whole, files);
    const wholeHwm = vmHwm(whole.proc.pid);
    await site.close();
    const stored = (await whole.call('promociones.php')).body.promociones.length;
    if (stored !== FILES) throw new Error(`the page stored ${stored} of ${FILES}`);

    const rows = [
      ['batch time, page (s)', fmt(run.ms / 1000, 2), `direct posts ${fmt(directMs / 1000, 2)} s`, `${fmt(run.ms / directMs, 2)}x`],
      ['per file, page (ms)', fmt(run.ms / FILES, 0), `direct ${fmt(directMs / FILES, 0)} ms`, `${fmt(run.ms / directMs, 2)}x`],
      [`server VmHWM after ${SMALL_BATCH} (MiB)`, fmt(smallHwm / MiB), `idle ${fmt(idleHwm / MiB)} MiB`, `${fmt(smallHwm / idleHwm, 2)}x`],
      [
        `server VmHWM after ${FILES} (MiB)`,
        fmt(wholeHwm / MiB),
        `after ${SMALL_BATCH}: ${fmt(smallHwm / MiB)} MiB`,
        `${fmt(wholeHwm / smallHwm, 2)}x`,
      ],
      [
        `server VmHWM, ${FILES} direct posts (MiB)`,
        fmt(directHwm / MiB),
        `page batch ${fmt(wholeHwm / MiB)} MiB`,
        `${fmt(wholeHwm / directHwm, 2)}x`,
      ],
      [
        'page JS heap after batch (MiB)',
        fmt(run.after.heap / MiB, 2),
        `before ${fmt(run.before.heap / MiB, 2)} MiB`,
        `${fmt(run.after.heap / run.before.heap, 2)}x`,
      ],
      [
        'page DOM nodes after batch',
        String(run.after.nodes),
        `before ${run.before.nodes}`,
        `${fmt(run.after.nodes / Math.max(1, run.before.nodes), 2)}x`,
      ],
    ];
    const w = [0, 1, 2, 3].map((i) => Math.max(...rows.map((r) => r[i].length)));
    for (const r of rows) console.log(r.map((c, i) => c.padEnd(w[i])).join('  '));
  } finally {
    await browser.close();
    for (const s of servers) await s.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
