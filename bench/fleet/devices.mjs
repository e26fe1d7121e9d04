// The devices panel with N machines in Chromium against the real
// orbia-server: clearing a search that showed nothing (the whole list comes
// back) and two search keystrokes, one whose matches sit together at the
// top of the list and one whose matches are spread all over it (each
// measured in the page up to a forced layout), side by side with a baseline
// that draws the same number of plain one-line rows.
//   node bench/fleet/devices.mjs [--machines 5000] [--rounds 7]
import crypto from 'node:crypto';
import { startServer } from '../../tests/lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../tests/lib/browser.mjs';
import { IDENTITY, openPage } from '../../tests/web/session/page.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((a) => a.trim().split(/\s+/)));
const N = Number(args.machines ?? 5000);
const ROUNDS = Number(args.rounds ?? 7);

const srv = await startServer({ realtime: true });
const site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
const browser = await launchBrowser();
try {
  for (let i = 0; i < N; i += 50) {
    await Promise.all(Array.from({ length: Math.min(50, N - i) }, (_, k) => srv.call('register_device.php', {
      form: { device_id: crypto.randomUUID(), nombre: `Caja ${String(i + k).padStart(4, '0')}`, user_code: `Caja${i + k}12345` },
    })));
  }
  const { token, ...record } = srv.admin.user;
  const page = await openPage(browser, site.url(), { storage: { ...IDENTITY, orbia_posicion_pantalla: 'none', orbia_currentUser: JSON.stringify(record), orbia_session_token: token } });
  await page.click('#tab-dispositivos');
  await page.waitForFunction((n) => document.querySelectorAll('#dispositivos-list .device-card').length >= n, N, { timeout: 120000 })
    .catch(async (err) => { console.error(await page.$eval('#dispositivos-list', (e) => e.textContent.slice(0, 300))); throw err; });

  const measure = () => page.evaluate((rounds) => {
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
      const cards = document.querySelectorAll('#dispositivos-list .device-card');
      for (let i = 0; i < cards.length; i++) {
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
    const out = { full: [], keystroke: [], spread: [], baseline: [] };
    for (let r = 0; r < rounds; r++) {
      type('no-existe');
      out.full.push(type(''));
      out.baseline.push(baseline());
      type('');
      out.keystroke.push(type('caja 00'));
      type('');
      out.spread.push(type('99'));
      type('');
    }
    return out;
  }, ROUNDS);
  const m = await measure();
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const [full, key, spread, base] = [median(m.full), median(m.keystroke), median(m.spread), median(m.baseline)];
  console.log(`Devices panel, ${N} machines, median of ${ROUNDS} (Chromium, ms, layout included)`);
  console.log(`whole list shown again          ${full.toFixed(1)} ms   baseline (plain rows) ${base.toFixed(1)} ms   ratio ${(full / base).toFixed(2)}`);
  console.log(`search keystroke ("caja 00")     ${key.toFixed(1)} ms   target < 16 ms`);
  console.log(`search keystroke ("99", spread)  ${spread.toFixed(1)} ms   target < 16 ms`);
} finally {
  await browser.close();
  await site.close();
  await srv.close();
}
