// The page in a real headless Chromium (Debian's /usr/bin/chromium driven by
// playwright-core from web/node_modules), served over loopback.
//
//   import { pageDist, buildPage, serveStatic, launchBrowser } from '../lib/browser.mjs';
//
//   const dist = await pageDist();            // the page as built (ORBIA_WEB_DIST),
//                                             // or a fresh build when there is none
//   const variant = await buildPage({         // a page variant in a temp folder:
//     apiBase: 'http://127.0.0.1:PORT/x/api', //   its own server API address,
//     realtimeUrl: 'http://127.0.0.1:PORT',   //   its own realtime address,
//     entry: 'tests/web/fixtures/harness.js', //   another entry that imports main.js
//     shared: true,                           //   fixed addresses: built once per run
//     emergencyVerifier: 'pbkdf2$...',       //   the build's emergency login
//   });                                       // (same options -> same folder, per process)
//
//   const site = await serveStatic(dist, {    // loopback static server on a free port
//     routes: { '/frame.html': { type: 'text/html', body: '...' } },
//   });                                       // -> { origin, url(path), close() }
//
//   const browser = await launchBrowser();    // fresh temp profile, no network helpers
//   const page = await browser.newPage({ colorScheme: 'dark' }); // own context, 330 x 580
//   await page.goto(site.url('/index.html'));
//   ...
//   await browser.close(); await site.close();
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { BUILD_DIR, SOURCE_DIR, VERSION, requireFromWeb } from './deps.mjs';
import { waitUntil } from './wait.mjs';

const run = promisify(execFile);

export const CHROMIUM = '/usr/bin/chromium';
export const WIDGET_VIEWPORT = { width: 330, height: 580 };

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

const builds = new Map(); // options key -> Promise<dir>
const tempDirs = [];
process.on('exit', () => {
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
});

// Built variants are kept in the build folder, one per set of options and
// state of the sources, so the suites of one run (separate processes) build
// each variant once.
const PAGE_CACHE = path.join(BUILD_DIR, 'tests', 'web', 'pages');
const STALE_BUILD_MS = 60 * 60 * 1000;
const digest = (text) => createHash('sha256').update(text).digest('hex').slice(0, 16);

// What a build reads, by content: the page's sources and lock file, and the
// folder of a test entry (entries import the page's modules and their
// neighbours).
function sourcesFingerprint(entry) {
  const hash = createHash('sha256');
  const skip = new Set(['node_modules', 'dist', 'embedded_assets.h', 'screenshots']);
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      if (skip.has(entry.name)) continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(full);
      } else if (entry.isFile()) {
        hash.update(path.relative(SOURCE_DIR, full)).update('\0').update(fs.readFileSync(full)).update('\0');
      }
    }
  };
  walk(path.join(SOURCE_DIR, 'web'));
  if (entry) walk(path.dirname(path.resolve(SOURCE_DIR, entry)));
  return hash.digest('hex').slice(0, 16);
}

async function buildInto(outdir, { apiBase, realtimeUrl, entry, emergencyVerifier }) {
  const args = [path.join(SOURCE_DIR, 'web', 'build.mjs'), '--outdir', outdir];
  if (apiBase) args.push('--api-base', apiBase);
  if (realtimeUrl) args.push('--realtime-url', realtimeUrl);
  if (entry) args.push('--entry', path.resolve(SOURCE_DIR, entry));
  if (emergencyVerifier) args.push('--emergency-verifier', emergencyVerifier);
  args.push('--version', VERSION);
  await run(process.execPath, args, { cwd: path.join(SOURCE_DIR, 'web') });
}

// Builds the page with web/build.mjs and answers the folder. With `shared`
// (for variants whose addresses are fixed, not free ports of this run) the
// build is kept in the build folder for every suite of the run; otherwise it
// goes to a temp folder of this process.
export function buildPage({ apiBase, realtimeUrl, entry, emergencyVerifier, shared = false } = {}) {
  const options = { apiBase, realtimeUrl, entry, emergencyVerifier };
  const key = JSON.stringify([apiBase, realtimeUrl, entry, emergencyVerifier, shared, VERSION]);
  if (!builds.has(key)) {
    builds.set(
      key,
      (async () => {
        if (!shared) {
          const outdir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-page-'));
          tempDirs.push(outdir);
          await buildInto(outdir, options);
          return outdir;
        }
        const variant = digest(key);
        const dir = path.join(PAGE_CACHE, `${variant}-${sourcesFingerprint(entry)}`);
        if (fs.existsSync(path.join(dir, 'index.html'))) return dir;
        fs.mkdirSync(PAGE_CACHE, { recursive: true });
        const staging = fs.mkdtempSync(path.join(PAGE_CACHE, '.staging-'));
        try {
          await buildInto(staging, options);
          // Another suite may have finished the same build meanwhile: the
          // first complete one stays.
          try {
            fs.renameSync(staging, dir);
          } catch (err) {
            if (!fs.existsSync(path.join(dir, 'index.html'))) throw err;
          }
        } finally {
          fs.rmSync(staging, { recursive: true, force: true });
        }
        // Builds of this variant from older sources are of no further use once
        // no suite can still be serving them (a suite started before the
        // sources changed may be).
        for (const old of fs.readdirSync(PAGE_CACHE)) {
          const full = path.join(PAGE_CACHE, old);
          if (old.startsWith(`${variant}-`) && full !== dir && Date.now() - fs.statSync(full).mtimeMs > STALE_BUILD_MS) {
            fs.rmSync(full, { recursive: true, force: true });
          }
        }
        return dir;
      })()
    );
  }
  return builds.get(key);
}

// The page as the build made it (what the host embeds), else a fresh build.
export async function pageDist() {
  const dist = process.env.ORBIA_WEB_DIST;
  if (dist && fs.existsSync(path.join(dist, 'index.html'))) return dist;
  return buildPage();
}

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
};

// Serves `dir` on 127.0.0.1 (free port). `routes` maps a path to a fixed
// answer { status?, type?, body } or to a handler (req, res) => void.
// `requests` lists every path asked for, in order.
export async function serveStatic(dir, { routes = {} } = {}) {
  const root = path.resolve(dir);
  const requests = [];
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://x');
    requests.push(pathname);
    const route = routes[pathname];
    if (typeof route === 'function') return route(req, res);
    if (route) {
      res.writeHead(route.status || 200, { 'Content-Type': route.type || 'text/plain; charset=utf-8' });
      return res.end(route.body);
    }
    const file = path.resolve(root, `.${decodeURIComponent(pathname)}`);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      return res.end('not found');
    }
    res.writeHead(200, {
      'Content-Type': MIME[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    url: (p = '/index.html') => `${origin}${p}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// A registered workstation's identity. A page without one asks for the
// registration 1.5 s after start, in a layer above everything; pages of the
// suites that are not about registration start as this workstation.
export const REGISTERED_IDENTITY = Object.freeze({
  orbia_device_id: '3b9d6f0e-8c1a-4f2b-9e7d-5a6c4b3d2e1f',
  orbia_pc_id: '3b9d6f0e-8c1a-4f2b-9e7d-5a6c4b3d2e1f',
  orbia_device_name: 'Equipo de Pruebas',
  orbia_user_name: 'Equipo de Pruebas',
  orbia_user_code: 'EquipodePruebas54321',
});

function seedIdentity(identity) {
  if (window.top !== window || sessionStorage.getItem('identitySeeded')) return;
  sessionStorage.setItem('identitySeeded', '1');
  if (localStorage.getItem('orbia_device_id') !== null) return;
  for (const [k, v] of Object.entries(identity)) localStorage.setItem(k, v);
}

// Launches Chromium. Each newPage() gets its own browser context (own
// storage), the widget's window size unless told otherwise, the registered
// identity above unless `registered: false`, and collects the page's console
// errors in page.consoleErrors.
// `args` add to Chromium's command line and `context` to every page's
// browser context (e.g. an English web view in another zone:
// { args: ['--lang=en-US'], context: { locale: 'en-US', timezoneId: 'Asia/Tokyo' } }).
export async function launchBrowser({ args = [], context: contextDefaults = {} } = {}) {
  const { chromium } = requireFromWeb('playwright-core');
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
  });
  return {
    raw: browser,
    async newPage({ viewport = WIDGET_VIEWPORT, colorScheme = 'light', registered = true, ...contextOptions } = {}) {
      const context = await browser.newContext({ viewport, colorScheme, ...contextDefaults, ...contextOptions });
      if (registered) await context.addInitScript(seedIdentity, REGISTERED_IDENTITY);
      const page = await context.newPage();
      page.consoleErrors = [];
      page.on('pageerror', (err) => page.consoleErrors.push(err.message));
      page.on('console', (msg) => {
        if (msg.type() === 'error') page.consoleErrors.push(msg.text());
      });
      return page;
    },
    close: () => browser.close(),
  };
}

// Start-up without its real waits (the cover leaves 2 s after the first feed
// load, the first-start question comes at 2.3 s): install the page clock
// before page.goto, then move it on until what the test needs is there. The
// installed clock keeps running at real speed in between; the jumps only add
// to it.
//
//   await page.clock.install();
//   await page.goto(url);
//   await runClockUntil(page, () => !!document.querySelector('.swal2-popup'));
export async function runClockUntil(page, predicate, { stepMs = 250, timeoutMs = 10000, what = 'the page' } = {}) {
  await waitUntil(
    async () => {
      if (await page.evaluate(predicate)) return true;
      await page.clock.runFor(stepMs);
      return false;
    },
    { timeoutMs, intervalMs: 0, what }
  );
}

const splashGone = () => {
  const splash = document.getElementById('splash-screen');
  return !!splash && splash.classList.contains('hidden');
};

// The same for the start-up cover (faded and hidden): its 2 s at once, then
// more only if the first feed load ended after that jump (the cover's timers
// start then).
export async function runPastSplash(page) {
  await page.clock.runFor(2000);
  await runClockUntil(page, splashGone, { stepMs: 500, what: 'the start-up cover to go' });
}

// Waits until the start-up cover has gone (faded and hidden).
export async function waitForSplashGone(page, timeout = 10000) {
  await page.waitForFunction(splashGone, null, { timeout });
}

// Reads screenshots back in a scratch tab of `browser` (the browser decodes
// the PNG, so no image library is needed). `pngs` is a list of PNG buffers;
// `work` runs in the tab with their ImageData and `arg`.
async function withImages(browser, pngs, work, arg) {
  const reader = await browser.newPage();
  try {
    return await reader.evaluate(
      async ([encoded, source, input]) => {
        const images = await Promise.all(
          encoded.map(async (b64) => {
            const img = new Image();
            img.src = `data:image/png;base64,${b64}`;
            await img.decode();
            const canvas = document.createElement('canvas');
            canvas.width = img.width;
            canvas.height = img.height;
            const ctx = canvas.getContext('2d');
            ctx.drawImage(img, 0, 0);
            return ctx.getImageData(0, 0, img.width, img.height);
          })
        );
        return new Function('images', 'arg', `return (${source})(images, arg);`)(images, input);
      },
      [pngs.map((p) => p.toString('base64')), work.toString(), arg]
    );
  } finally {
    await reader.context().close();
  }
}

// The picture's size and how many of its pixels differ clearly from its most
// common colour (its background): a blank picture has none.
export function foregroundPixels(browser, png) {
  return withImages(browser, [png], ([image]) => {
    const { data } = image;
    const counts = new Map();
    for (let i = 0; i < data.length; i += 4) {
      const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    const bg = [...counts].sort((a, b) => b[1] - a[1])[0][0];
    const [r, g, b] = [bg >> 16, (bg >> 8) & 255, bg & 255];
    let other = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) > 48) other += 1;
    }
    return { width: image.width, height: image.height, other };
  });
}

// [r, g, b, a] of a screenshot at each [x, y] of `points`.
export function screenshotPixels(browser, png, points) {
  return withImages(
    browser,
    [png],
    ([image], pts) =>
      pts.map(([x, y]) => {
        const i = (y * image.width + x) * 4;
        return [...image.data.slice(i, i + 4)];
      }),
    points
  );
}

// The share (0..1) of pixels inside `box` ({x, y, width, height}) that differ
// between two screenshots of the same size by more than a little rounding.
export function changedShare(browser, before, after, box) {
  return withImages(
    browser,
    [before, after],
    ([a, b], r) => {
      let changed = 0;
      const x0 = Math.max(0, Math.floor(r.x));
      const y0 = Math.max(0, Math.floor(r.y));
      const x1 = Math.min(a.width, Math.ceil(r.x + r.width));
      const y1 = Math.min(a.height, Math.ceil(r.y + r.height));
      for (let y = y0; y < y1; y += 1) {
        for (let x = x0; x < x1; x += 1) {
          const i = (y * a.width + x) * 4;
          let d = 0;
          for (let c = 0; c < 4; c += 1) d += Math.abs(a.data[i + c] - b.data[i + c]);
          if (d > 24) changed += 1;
        }
      }
      return changed / Math.max(1, (x1 - x0) * (y1 - y0));
    },
    box
  );
}

// The share (0..1) of a screenshot's pixels that differ from its most common
// colour (its background) by more than a little rounding: how much was drawn.
export function inkShare(browser, png) {
  return withImages(browser, [png], ([image]) => {
    const d = image.data;
    const counts = new Map();
    for (let i = 0; i < d.length; i += 4) {
      const key = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
      counts.set(key, (counts.get(key) || 0) + 1);
    }
    let bg = 0;
    let most = -1;
    for (const [key, n] of counts)
      if (n > most) {
        most = n;
        bg = key;
      }
    const [r, g, b] = [bg >> 16, (bg >> 8) & 255, bg & 255];
    let ink = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) + Math.abs(d[i + 2] - b) > 24) ink += 1;
    }
    return ink / (d.length / 4);
  });
}
