// The administrators' lists (users, laboratories, machines) when their
// request gets no answer, in Chromium against the real orbia-server: the list
// says the server could not be reached, instead of looking empty, and its
// "Reintentar" loads it once the server answers again.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { openPage, submitLogin } from '../session/page.mjs';
import { waitUntil } from '../../lib/wait.mjs';

let srv;
let site;
let browser;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  browser = await launchBrowser();
  const lab = await srv.call('laboratorios.php', {
    token: srv.admin.token,
    query: { action: 'create' },
    form: { nombre: 'Lab Norte', created_by: String(srv.admin.id) },
  });
  assert.equal(lab.status, 200, lab.text);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

const LISTS = [
  { what: 'users', tab: '#tab-users', script: 'get_usuarios.php', list: '#users-list', row: '#users-list .user-row' },
  {
    what: 'laboratories',
    tab: '#tab-laboratorios',
    script: 'laboratorios.php',
    list: '#laboratorios-list',
    row: '#laboratorios-list > :not(.list-unreachable)',
  },
  {
    what: 'machines',
    tab: '#tab-dispositivos',
    script: 'get_dispositivos.php',
    list: '#dispositivos-list',
    row: '#dispositivos-list .device-card',
  },
];

describe("an administrators' list without an answer from the server", () => {
  for (const c of LISTS) {
    it(`${c.what}: says so with a retry button, and the retry loads the list once the server answers`, async () => {
      const page = await openPage(browser, site.url(), { viewport: { width: 500, height: 800 } });
      await submitLogin(page, srv.admin.username, srv.admin.password);
      await page.waitForSelector('#admin-tabs:not(.hidden)');
      // Only this list's requests are cut off, as a dropped connection would.
      const cut = new RegExp(`/${c.script.replace('.', '\\.')}(\\?|$)`);
      await page.route(cut, (route) => route.abort('connectionrefused'));
      await page.click(c.tab);
      const notice = await page.waitForSelector(`${c.list} .list-unreachable`);
      assert.equal(await notice.evaluate((n) => n.querySelector('p').textContent), 'Sin conexión con el servidor');
      assert.equal(await page.$$eval(c.row, (rows) => rows.length), 0);

      await page.unroute(cut);
      await page.click(`${c.list} .list-retry`);
      await waitUntil(async () => (await page.$$eval(c.row, (rows) => rows.length)) > 0, { what: `the ${c.what} listed` });
      assert.equal(await page.$(`${c.list} .list-unreachable`), null);
      await page.context().close();
    });
  }
});
