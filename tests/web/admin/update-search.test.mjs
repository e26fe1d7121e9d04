// "Buscar Actualizaciones" from the menu, in Chromium with the recording
// stand-in for the host's updater (no server involved): a table of what the
// updater answers -> the alert shown and what the host is asked to do; the
// entry shows "Buscando..." while it works and always comes back.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { hostScripts } from '../exit/host.mjs';
import { IDENTITY, openPage } from '../session/page.mjs';
import { waitUntil } from '../../lib/wait.mjs';

let site;
let browser;

before(async () => {
  site = await serveStatic(await buildPage({ apiBase: 'http://127.0.0.1:1/orbia/api', realtimeUrl: 'http://127.0.0.1:1' }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

// The updater's check or install failing, on top of the stand-in.
function failing(which) {
  if (window.top !== window || !window.orbiaHost?.updater) return;
  const updater = window.orbiaHost.updater;
  const original = updater[which];
  updater[which] = (...args) =>
    original(...args).then(() => {
      throw new Error(`${which} falló`);
    });
}

// The offer at start stays quiet: this version was already tried in this run.
const quietStart = [
  () => {
    sessionStorage.setItem('update_attempted_session_9.9.9', 'true');
  },
  undefined,
];

const SEARCH = ['updater.check', 'updater.install', 'invoke:undock_window', 'process.relaunch'];

const cases = [
  {
    what: 'no updater (a plain browser)',
    host: null,
    alert: { title: 'Aviso', msg: 'Las actualizaciones solo funcionan en la aplicación de escritorio.' },
    calls: [],
  },
  {
    what: 'up to date',
    host: { updateAvailable: false },
    alert: { title: '¡Éxito!', msg: 'Ya cuentas con la versión más reciente.' },
    calls: ['updater.check'],
  },
  {
    what: 'an update: installed and relaunched through the strip release after "Aceptar"',
    host: { updateAvailable: true },
    alert: { title: 'Información', msg: 'Actualización disponible: versión 9.9.9. Se instalará ahora.' },
    calls: ['updater.check'],
    afterAccept: ['updater.check', 'updater.install', 'invoke:undock_window', 'process.relaunch'],
  },
  {
    what: 'the check fails',
    host: { updateAvailable: true },
    fail: 'check',
    alert: { title: 'Error', msg: 'Fallo al buscar actualizaciones.' },
    calls: ['updater.check'],
  },
  {
    what: 'the installation fails: no relaunch',
    host: { updateAvailable: true },
    fail: 'install',
    alert: { title: 'Información', msg: 'Actualización disponible: versión 9.9.9. Se instalará ahora.' },
    calls: ['updater.check'],
    afterAccept: ['updater.check', 'updater.install'],
    second: { title: 'Error', msg: 'Fallo al buscar actualizaciones.' },
  },
];

const alertNow = async (page) => {
  await page.waitForSelector('#custom-alert-modal:not(.hidden)', { timeout: 10000 });
  return { title: await page.textContent('#custom-alert-title'), msg: await page.textContent('#custom-alert-msg') };
};

async function accept(page) {
  await page.click('#custom-alert-ok-btn');
}

const entry = (page) => page.$eval('#check-updates-btn', (b) => ({ text: b.textContent.trim(), disabled: b.disabled }));

describe('menu update search', () => {
  for (const c of cases) {
    it(c.what, async () => {
      const init = [quietStart];
      if (c.host) init.push(...hostScripts({ ...c.host, updateCheckMs: 400 }));
      if (c.fail) init.push([failing, c.fail]);
      const page = await openPage(browser, site.url(), { storage: { ...IDENTITY, orbia_posicion_pantalla: 'none' }, init, clock: true });
      const searchCalls = async () =>
        c.host ? (await page.evaluate(() => window.hostCalls)).map((x) => x.name).filter((n) => SEARCH.includes(n)) : [];
      // The check at start has run (or there is no updater): later calls are the search's.
      if (c.host) {
        await page.clock.runFor(5500);
        await waitUntil(async () => (await searchCalls()).includes('updater.check'), { what: 'the check at start' });
      }
      const before = (await searchCalls()).length;
      const ownCalls = async () => (await searchCalls()).slice(before);
      await page.click('#settings-btn');
      await page.click('#check-updates-btn');
      if (c.host) assert.deepEqual(await entry(page), { text: 'Buscando...', disabled: true });
      assert.deepEqual(await alertNow(page), c.alert);
      assert.deepEqual(await ownCalls(), c.calls);
      await accept(page);
      if (c.afterAccept) {
        await waitUntil(async () => (await ownCalls()).length === c.afterAccept.length, { what: 'the host calls after "Aceptar"' });
        if (c.second) assert.deepEqual(await alertNow(page), c.second);
        if (c.second) await accept(page);
        await page.waitForTimeout(200);
        assert.deepEqual(await ownCalls(), c.afterAccept);
      }
      await waitUntil(async () => !(await entry(page)).disabled, { what: 'the entry back' });
      assert.deepEqual(await entry(page), { text: 'Buscar Actualizaciones', disabled: false });
      await page.context().close();
    });
  }
});
