// Driving the management list in Chromium against the real server: a staff
// page logged in from the start, seeding promotions, and reading what the
// list shows.
import http from 'node:http';
import { promotions } from '../feed/api.mjs';
import { openPage, toastLog } from '../session/page.mjs';
import { waitUntil } from '../../lib/wait.mjs';

export const VIEWPORT = { width: 800, height: 900 };

/** The page URL of `site` logged in as `account` of tests/lib/server.mjs. */
export function staffUrl(site, account, role) {
  const q = new URLSearchParams({ token: account.token, id: String(account.id), username: account.username, role });
  return site.url(`/index.html?${q}`);
}

/** Opens the page on the "Promos" tab. */
export async function openList(browser, url, { clock = false, viewport = VIEWPORT } = {}) {
  const page = await openPage(browser, url, { clock, viewport });
  await page.click('#tab-management');
  await page.waitForSelector('#promos-list');
  return page;
}

/** Replaces every promotion on the server with text-only ones titled `titles`; answers their records. */
export async function seed(srv, titles, fields = {}) {
  const api = promotions(srv);
  await api.removeAll();
  const out = [];
  for (const titulo of titles) out.push(await api.create({ titulo, ...fields }));
  return out;
}

export const serverTitles = async (srv) => (await promotions(srv).list()).map((r) => r.titulo);

/** What the list shows: titles in order, which are checked, which carry the selected marking, the toolbar. */
export const listState = (page) =>
  page.evaluate(() => {
    const cards = [...document.querySelectorAll('#promos-list .promo-card')];
    const title = (c) => c.querySelector('.promo-card-title').textContent;
    const toolbar = document.getElementById('promos-batch-toolbar');
    return {
      titles: cards.map(title),
      checked: cards.filter((c) => c.querySelector('.promo-batch-check').checked).map(title),
      marked: cards.filter((c) => c.classList.contains('sortable-selected')).map(title),
      toolbar: toolbar.classList.contains('hidden') ? null : document.getElementById('batch-selected-count').textContent,
      lassoShown: !document.getElementById('lasso-selection-box').classList.contains('hidden'),
    };
  });

/** Refetches in the page and waits until the list shows `titles`. */
export async function refreshTo(page, titles) {
  await page.evaluate(() => window.orbiaTest.fetchPromotions());
  await waitUntil(async () => JSON.stringify((await listState(page)).titles) === JSON.stringify(titles), {
    timeoutMs: 10000,
    what: `list ${titles}`,
  });
}

export const card = (title) => `#promos-list .promo-card:has(.promo-card-title:text-is("${title}"))`;

export async function check(page, titles) {
  for (const t of titles) await page.click(`${card(t)} .promo-batch-check`);
}

/** The viewport box of a card. */
export const box = (page, title) => page.locator(card(title)).boundingBox();

/** Toasts shown since `from` (an index in the toast log). */
export async function toastsSince(page, from) {
  return (await toastLog(page)).slice(from);
}

export async function waitForToasts(page, from, wanted, timeoutMs = 15000) {
  return waitUntil(
    async () => {
      const seen = await toastsSince(page, from);
      return wanted.every((t) => seen.includes(t)) ? seen : null;
    },
    { timeoutMs, what: `toasts ${wanted}` }
  );
}

/** Whether the card `from` stands after (`after`) or before the card `to` in the list. */
const standsBeside = (page, from, to, after) =>
  page.evaluate(
    ([a, b, down]) => {
      const titles = [...document.querySelectorAll('#promos-list .promo-card .promo-card-title')].map((e) => e.textContent);
      return down ? titles.indexOf(a) > titles.indexOf(b) : titles.indexOf(a) < titles.indexOf(b);
    },
    [from, to, after]
  );

/**
 * A mouse drag of the card `from` to `to`'s lower part, in small steps, then
 * released once the list shows `from` beside `to`. The list takes no notice
 * of drag-overs for a moment after each reorder and while cards glide into
 * place; a browser keeps sending them while the pointer rests, but the
 * automation sends one per move, so the pointer is nudged a pixel at a time
 * until the list has followed, however slowly the page runs.
 */
export async function dragCard(page, from, to, { steps = 12, hold } = {}) {
  const a = await box(page, from);
  const b = await box(page, to);
  const down = b.y > a.y || (b.y === a.y && b.x > a.x);
  // On the title's free right part: not a control, so the press is the drag's.
  const x = a.x + a.width * 0.8;
  await page.mouse.move(x, a.y + 18);
  await page.mouse.down();
  await page.mouse.move(x, a.y + 26, { steps: 2 });
  const target = { x: b.x + b.width / 2, y: b.y + b.height - 10 };
  await page.mouse.move(target.x, target.y, { steps });
  let nudge = 0;
  await waitUntil(
    async () => {
      if (await standsBeside(page, from, to, down)) return true;
      nudge = 1 - nudge;
      await page.mouse.move(target.x, target.y - nudge);
      return false;
    },
    { timeoutMs: 20000, intervalMs: 50, what: `${from} shown beside ${to} during the drag` }
  );
  if (hold) await hold();
  await page.mouse.up();
}

/**
 * A loopback HTTP proxy in front of `target` (an origin), so a test can hold
 * back chosen requests as a slow network would: `proxy.delayFor = (path) => ms`.
 * `proxy.log` lists 'arrived N path' and 'answered N path' in the order they
 * happened at the proxy.
 */
export async function startProxy(target) {
  const proxy = { delayFor: () => 0, log: [] };
  let count = 0;
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const n = (count += 1);
      const path = new URL(req.url, 'http://x').pathname;
      proxy.log.push(`arrived ${n} ${path}`);
      const ms = proxy.delayFor(path);
      if (ms > 0) await new Promise((r) => setTimeout(r, ms));
      const upstream = http.request(
        `${target}${req.url}`,
        { method: req.method, headers: { ...req.headers, host: new URL(target).host } },
        (answer) => {
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
          answer.on('end', () => proxy.log.push(`answered ${n} ${path}`));
        }
      );
      upstream.on('error', () => {
        res.destroy();
      });
      upstream.end(Buffer.concat(chunks));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  proxy.origin = `http://127.0.0.1:${server.address().port}`;
  proxy.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return proxy;
}
