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
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { SOURCE_DIR, requireFromWeb } from './deps.mjs';

const run = promisify(execFile);

export const CHROMIUM = '/usr/bin/chromium';
export const WIDGET_VIEWPORT = { width: 330, height: 580 };

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

const builds = new Map(); // options key -> Promise<dir>
const tempDirs = [];
process.on('exit', () => {
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
});

// Builds the page with web/build.mjs into a temp folder and answers the folder.
export function buildPage({ apiBase, realtimeUrl, entry, emergencyVerifier } = {}) {
  const key = JSON.stringify([apiBase, realtimeUrl, entry, emergencyVerifier]);
  if (!builds.has(key)) {
    builds.set(key, (async () => {
      const outdir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-page-'));
      tempDirs.push(outdir);
      const args = [path.join(SOURCE_DIR, 'web', 'build.mjs'), '--outdir', outdir];
      if (apiBase) args.push('--api-base', apiBase);
      if (realtimeUrl) args.push('--realtime-url', realtimeUrl);
      if (entry) args.push('--entry', path.resolve(SOURCE_DIR, entry));
      if (emergencyVerifier) args.push('--emergency-verifier', emergencyVerifier);
      await run(process.execPath, args, { cwd: path.join(SOURCE_DIR, 'web') });
      return outdir;
    })());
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
    close: () => new Promise((resolve) => {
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
export async function launchBrowser() {
  const { chromium } = requireFromWeb('playwright-core');
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return {
    raw: browser,
    async newPage({ viewport = WIDGET_VIEWPORT, colorScheme = 'light', registered = true, ...contextOptions } = {}) {
      const context = await browser.newContext({ viewport, colorScheme, ...contextOptions });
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

// Waits until the start-up cover has gone (faded and hidden).
export async function waitForSplashGone(page, timeout = 10000) {
  await page.waitForFunction(() => {
    const splash = document.getElementById('splash-screen');
    return splash && splash.classList.contains('hidden');
  }, null, { timeout });
}
