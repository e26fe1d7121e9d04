// The devices panel with N machines in Chromium against the real
// orbia-server: opening the tab (request and first drawing), clearing a
// search that showed nothing (the whole list comes back) and two search
// keystrokes, one whose matches sit together at the top of the list and one
// whose matches are spread all over it (each measured in the page up to a
// forced layout), side by side with a baseline that draws N plain one-line
// rows.
//   node bench/fleet/devices.mjs [--machines 5000] [--rounds 7]
import crypto from 'node:crypto';
import { startServer } from '../../tests/lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../tests/lib/browser.mjs';
import { IDENTITY, openPage } from '../../tests/web/session/page.mjs';

const args = Object.fromEntries(
  process.argv
    .slice(2)
    .join(' ')
    .split('--')
    .filter(Boolean)
    .map((a) => a.trim().split(/\s+/))
);
const N = Number(args.machines ?? 5000);
const ROUNDS = Number(args.rounds ?? 7);

const srv = await startServer({ realtime: true });
const site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
const browser = await launchBrowser();
try {
  for (let i = 0; i < N; i += 50) {
    await Promise.all(
      Array.from({ length: Math.min(50, N - i) }, (_, k) =>
        srv.call('register_device.php', {
          form: { device_id: crypto.randomUUID(), nombre: `Caja ${String(i + k).padStart(4, '0')}`, user_code: `Caja${i + k}12345` },
        })
      )
    );
  }
  const { token, ...record } = srv.admin.user;
  const page = await openPage(browser, site.url(), {
    storage: { ...IDENTITY, orbia_posicion_pantalla: 'none', orbia_currentUser: JSON.stringify(record), orbia_session_token: token },
  });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  const t0 = performance.now();
  await page.click('#tab-dispositivos');
  await page
    .waitForFunction((n) => Number(document.querySelector('#dispositivos-more')?.textContent.match(/\d+/)?.[0]) >= n - 50, N, {
      timeout: 120000,
    })
    .catch(async (err) => {
      console.error(
        await page.$eval('#dispositivos-list', (e) => `${e.children.length} children, last: ${e.lastElementChild?.outerHTML.slice(0, 400)}`)
      );
      throw err;
    });
  const opened = performance.now() - t0;

  const measure = () =>
    page.evaluate(
      ({ rounds, n }) => {
        const field = document.getElementById('search-dispositivos');
        const type = (text) => {
          const t0 = performance.now();
          field.value = text;
          field.dispatchEvent(new Event('input'));
          void document.body.offsetHeight; // style and layout included
          return performance.now() - t0;
        };
        const baseline = () => {
          const t0 = performance.now();
          const box = document.createElement('div');
          for (let i = 0; i < n; i++) {
            const row = document.createElement('div');
            row.textContent = `Caja ${i}`;
            box.append(row);
          }
          document.getElementById('panel-dispositivos').append(box);
          void document.body.offsetHeight;
          const ms = performance.now() - t0;
          box.remove();
          return ms;
        };
        const out = { full: [], keystroke: [], spread: [], baseline: [], more: [] };
        // Each round draws a page further down, so its cards are built afresh.
        const nextPage = () => {
          const t0 = performance.now();
          document.getElementById('dispositivos-more').click();
          void document.body.offsetHeight;
          return performance.now() - t0;
        };
        for (let r = 0; r < rounds; r++) {
          type('no-existe');
          out.full.push(type(''));
          out.baseline.push(baseline());
          type('');
          for (let p = 0; p < r; p++) nextPage();
          out.more.push(nextPage());
          type('');
          out.keystroke.push(type('caja 00'));
          type('');
          out.spread.push(type('99'));
          type('');
        }
        return out;
      },
      { rounds: ROUNDS, n: N }
    );
  const m = await measure();
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const [full, key, spread, base, more] = [median(m.full), median(m.keystroke), median(m.spread), median(m.baseline), median(m.more)];
  console.log(`Devices panel, ${N} machines, median of ${ROUNDS} (Chromium, ms, layout included)`);
  console.log(`tab opened to list drawn        ${opened.toFixed(0)} ms   (request, ${N} machines as JSON, first page)`);
  console.log(
    `whole list shown again          ${full.toFixed(1)} ms   baseline (plain rows) ${base.toFixed(1)} ms   ratio ${(full / base).toFixed(2)}`
  );
  console.log(`next page of 50 cards built     ${more.toFixed(1)} ms   (scrolling down)`);
  console.log(`search keystroke ("caja 00")     ${key.toFixed(1)} ms   target < 16 ms`);
  console.log(`search keystroke ("99", spread)  ${spread.toFixed(1)} ms   target < 16 ms`);
} finally {
  await browser.close();
  await site.close();
  await srv.close();
}
