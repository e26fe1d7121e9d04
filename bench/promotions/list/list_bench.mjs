// The management list with 500 promotions (each with a picture), drawn by
// the page as shipped and, side by side, by a plain baseline list (every
// card rebuilt from markup on each redraw, eager display-size pictures), in
// headless Chromium and in WebKitGTK (the minimal WebKitGTK program of
// bench/host serving the same built page). Prints first draw, redraw of an
// unchanged list, lasso move cost, pictures requested before any scroll,
// and the ratios ours / baseline.
//
//   bench/promotions/list/run.sh [--count 500] [--engines chromium,webkit] [--pictures yes|no] [--markup yes|no]
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { BUILD_DIR } from '../../../tests/lib/deps.mjs';
import { buildPage, launchBrowser } from '../../../tests/lib/browser.mjs';
import { startServer } from '../../../tests/lib/server.mjs';
import { promotions } from '../../../tests/web/feed/api.mjs';

const { values: opt } = parseArgs({
  options: {
    count: { type: 'string', default: '500' },
    engines: { type: 'string', default: 'chromium,webkit' },
    pictures: { type: 'string', default: 'yes' },
    markup: { type: 'string', default: 'yes' },
  },
});
const COUNT = Number(opt.count);

function picture(i) {
  const hues = ['#0ea5e9', '#f59e0b', '#10b981', '#6366f1', '#ef4444'];
  return execFileSync(
    'convert',
    [
      '-size',
      '1600x1000',
      `gradient:${hues[i % hues.length]}-#111827`,
      '-attenuate',
      '0.3',
      '+noise',
      'Gaussian',
      '-quality',
      '85',
      'jpg:-',
    ],
    { maxBuffer: 64 << 20 }
  );
}

// Pictures first: an idle connection of the client must not go stale while
// they are made.
const pics = [0, 1, 2, 3, 4].map(picture);
const srv = await startServer({ realtime: true });
const api = promotions(srv);
process.stdout.write(`creating ${COUNT} promotions with pictures...`);
for (let i = 0; i < COUNT; i += 1) {
  const n = opt.markup === 'yes' ? `<b>${i + 1}</b>` : String(i + 1);
  await api.create({ titulo: `Promoción ${i + 1}`, mensaje: `Descuento de la semana ${n}` }, opt.pictures === 'yes' ? pics[i % 5] : null);
}
console.log(' done');

const dir = await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: 'bench/promotions/list/entry.js' });
const admin = { id: srv.admin.id, username: srv.admin.username, role: 'administrador' };
const storage = {
  orbia_currentUser: JSON.stringify(admin),
  orbia_session_token: srv.admin.token,
  orbia_posicion_pantalla: 'none',
  orbia_device_id: '3b9d6f0e-8c1a-4f2b-9e7d-5a6c4b3d2e1f',
  orbia_pc_id: '3b9d6f0e-8c1a-4f2b-9e7d-5a6c4b3d2e1f',
  orbia_device_name: 'Banco',
  orbia_user_name: 'Banco',
  orbia_user_code: 'Banco12345',
};

async function chromium(mode) {
  const { serveStatic } = await import('../../../tests/lib/browser.mjs');
  const site = await serveStatic(dir);
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ registered: false });
    await page.addInitScript((s) => {
      if (!sessionStorage.getItem('s')) {
        sessionStorage.setItem('s', '1');
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      }
    }, storage);
    await page.goto(site.url(`/index.html?mode=${mode}&expect=${COUNT}`));
    await page.waitForFunction(() => window.__listBench, null, { timeout: 120000 });
    return await page.evaluate(() => window.__listBench);
  } finally {
    await browser.close();
    await site.close();
  }
}

async function webkit(mode) {
  const { startDesktop } = await import('../../../tests/lib/display.mjs');
  const { hostEnv, makeHome } = await import('../../../tests/lib/host.mjs');
  let result = null;
  const collector = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => {
      body += c;
    });
    req.on('end', () => {
      result = JSON.parse(body);
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
      res.end();
    });
  });
  await new Promise((r) => collector.listen(0, '127.0.0.1', r));
  const report = `http://127.0.0.1:${collector.address().port}/`;
  const desktop = await startDesktop();
  const seed = { ...storage, bench_options: `mode=${mode}&expect=${COUNT}&report=${encodeURIComponent(report)}` };
  const child = spawn(path.join(BUILD_DIR, 'bench', 'host', 'orbia-minimal-webkit'), [], {
    env: {
      ...hostEnv(desktop, makeHome()),
      ORBIA_BENCH_PAGE_DIR: dir,
      ORBIA_BENCH_LOCAL_STORAGE: JSON.stringify(seed),
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    },
    stdio: 'ignore',
  });
  try {
    const end = Date.now() + 180000;
    while (!result && Date.now() < end) await new Promise((r) => setTimeout(r, 250));
    if (!result) throw new Error('no figures from WebKitGTK');
    return result;
  } finally {
    child.kill('SIGTERM');
    await desktop.stop?.();
    collector.close();
  }
}

const fmt = (x) => (typeof x === 'number' ? x.toFixed(2) : String(x));
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(3) : 'n/a');
for (const engine of opt.engines.split(',')) {
  const run = engine === 'webkit' ? webkit : chromium;
  const ours = await run('ours');
  const base = await run('baseline');
  if (ours.error || base.error) throw new Error(ours.error || base.error);
  console.log(`\n${engine} (${ours.userAgent})`);
  console.log(`  cards                         ${ours.cards} / baseline ${base.cards}`);
  console.log(
    `  first draw ms                 ${fmt(ours.firstDrawMs)} / ${fmt(base.firstDrawMs)}  ratio ${ratio(ours.firstDrawMs, base.firstDrawMs)}`
  );
  console.log(
    `  redraw ms (median, p95)       ${fmt(ours.redrawMs.median)}, ${fmt(ours.redrawMs.p95)} / ${fmt(base.redrawMs.median)}, ${fmt(base.redrawMs.p95)}  ratio ${ratio(ours.redrawMs.median, base.redrawMs.median)}`
  );
  console.log(
    `  lasso move ms (median, p95, max) ${fmt(ours.lassoMoveMs.median)}, ${fmt(ours.lassoMoveMs.p95)}, ${fmt(ours.lassoMoveMs.max)}; cards selected ${ours.selectedByLasso}`
  );
  console.log(
    `  pictures before any scroll    ${ours.picturesBeforeScroll} / ${base.picturesBeforeScroll}  ratio ${ratio(ours.picturesBeforeScroll, base.picturesBeforeScroll)}`
  );
}
await srv.close();
process.exit(0);
