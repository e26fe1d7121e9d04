// The workstation's registration in Chromium against the real orbia-server
// (API and realtime): the modal on a first run, the five keys, the server's
// list of devices, rename, identity repair, a refusal, and registering while
// the realtime server is unreachable.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { IDENTITY, openPage, toasts, waitForToast } from '../session/page.mjs';
import { promotions } from '../feed/api.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let srv;
let site;
let offlineRealtimeSite;
let offlineApiSite;
let browser;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  offlineRealtimeSite = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: 'http://127.0.0.1:9' }));
  offlineApiSite = await serveStatic(await buildPage({ apiBase: 'http://127.0.0.1:9/orbia/api', realtimeUrl: 'http://127.0.0.1:9' }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await offlineRealtimeSite?.close();
  await offlineApiSite?.close();
  await srv?.close();
});

const identity = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      ['orbia_device_id', 'orbia_pc_id', 'orbia_device_name', 'orbia_user_name', 'orbia_user_code'].map((k) => [k, localStorage.getItem(k)])
    )
  );

const devices = async () => (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos;
const device = async (id) => (await devices()).find((d) => d.device_id === id);

async function register(page, name, { toast = '¡Registro completado!' } = {}) {
  await page.fill('#reg-device-name', name);
  const reloaded = page.waitForEvent('load', { timeout: 10000 });
  await page.click('#register-device-submit');
  await waitForToast(page, toast);
  assert.equal(await page.isHidden('#register-device-modal'), true);
  await reloaded;
}

describe('first run', () => {
  it('the modal comes 1.5 s after start; the registration stores the five keys and the machine is online', async () => {
    const page = await browser.newPage({ registered: false });
    // Paused a little after the installed time: the installed clock is
    // already running, and a pause in its past is refused.
    await page.clock.install({ time: Date.UTC(2026, 10, 4, 15, 0, 0) });
    await page.clock.pauseAt(Date.UTC(2026, 10, 4, 15, 0, 30));
    await page.goto(site.url());
    await page.waitForFunction(() => document.readyState === 'complete');
    await page.clock.runFor(1400);
    assert.equal(await page.isHidden('#register-device-modal'), true);
    await page.clock.runFor(200);
    assert.equal(await page.isVisible('#register-device-modal'), true);
    await page.clock.resume();

    await page.fill('#reg-device-name', 'A');
    await page.click('#register-device-submit');
    await page.waitForTimeout(300);
    assert.equal(await page.isVisible('#register-device-modal'), true, 'a name under 2 characters does nothing');
    assert.equal((await identity(page)).orbia_device_id, null);

    await register(page, '  Juan Pérez ');
    const keys = await identity(page);
    assert.match(keys.orbia_device_id, UUID_V4);
    assert.equal(keys.orbia_pc_id, keys.orbia_device_id);
    assert.equal(keys.orbia_device_name, 'Juan Pérez');
    assert.equal(keys.orbia_user_name, 'Juan Pérez');
    assert.match(keys.orbia_user_code, /^JuanPérez[1-9]\d{4}$/);
    // After the reload the page registers on its realtime connection.
    await waitUntil(async () => (await device(keys.orbia_device_id))?.estado === 'online', { what: 'the machine online' });
    const listed = await device(keys.orbia_device_id);
    assert.equal(listed.nombre, 'Juan Pérez');
    assert.equal(listed.user_code, keys.orbia_user_code);
    await page.waitForTimeout(1700);
    assert.equal(await page.isHidden('#register-device-modal'), true, 'a registered workstation is not asked again');
    await page.context().close();
  });
});

describe('rename and repair', () => {
  it('rename keeps the id and draws a new code', async () => {
    const page = await openPage(browser, site.url());
    await page.click('#settings-btn');
    await page.click('#btn-cambiar-nombre');
    assert.equal(await page.isHidden('#settings-dropdown'), true);
    assert.equal(await page.inputValue('#reg-device-name'), IDENTITY.orbia_user_name);
    await register(page, 'Ana María López');
    const keys = await identity(page);
    assert.equal(keys.orbia_device_id, IDENTITY.orbia_device_id);
    assert.equal(keys.orbia_pc_id, IDENTITY.orbia_device_id);
    assert.equal(keys.orbia_device_name, 'Ana María López');
    assert.match(keys.orbia_user_code, /^AnaMaríaLópez\d{5}$/);
    await waitUntil(async () => (await device(IDENTITY.orbia_device_id))?.nombre === 'Ana María López', {
      what: 'the new name on the server',
    });
    await page.context().close();
  });

  const repairs = [
    ['the copy of the id is missing', { orbia_pc_id: null }],
    ['the copies disagree', { orbia_pc_id: '11111111-2222-4333-8444-555555555555', orbia_user_name: 'Otro' }],
  ];
  for (const [what, change] of repairs) {
    it(`${what}: repaired at start, no modal, the original identity registered`, async () => {
      const page = await openPage(browser, site.url(), { storage: { ...IDENTITY, ...change } });
      await waitUntil(async () => (await identity(page)).orbia_pc_id === IDENTITY.orbia_device_id, { what: 'the repair' });
      assert.deepEqual(await identity(page), IDENTITY);
      assert.equal(await page.isHidden('#register-device-modal'), true);
      const sent = page.apiRequests.filter((r) => r.url().endsWith('/register_device.php'));
      assert.equal(sent.length, 1);
      assert.match(sent[0].postData(), new RegExp(IDENTITY.orbia_device_id));
      await page.context().close();
    });
  }
});

describe('failures', () => {
  it('a refusal of the server shows its text and keeps the modal', async () => {
    const page = await browser.newPage({ registered: false });
    await page.route('**/register_device.php', (route) =>
      route.fulfill({
        status: 400,
        contentType: 'application/json',
        body: JSON.stringify({ success: false, message: 'El nombre supera 200 caracteres.' }),
      })
    );
    await page.goto(site.url());
    await page.waitForSelector('#register-device-modal:not(.hidden)', { timeout: 10000 });
    await page.fill('#reg-device-name', 'Juan Pérez');
    await page.click('#register-device-submit');
    await waitForToast(page, 'El nombre supera 200 caracteres.');
    assert.equal(await page.isVisible('#register-device-modal'), true);
    assert.ok(!(await toasts(page)).includes('¡Registro completado!'));
    assert.equal((await identity(page)).orbia_device_id, null, 'nothing kept for a refused name');
    await page.context().close();
  });

  it('a first start with the server away: the notice, the registration kept, and both caught up once it is back', async () => {
    // A server of its own, away from the start; back later on the same ports.
    const away = await startServer({ realtime: true });
    const awaySite = await serveStatic(await buildPage({ apiBase: away.apiBase, realtimeUrl: away.realtimeUrl }));
    try {
      await away.kill();
      const page = await browser.newPage({ registered: false });
      await page.goto(awaySite.url());
      const notice = () =>
        page.evaluate(() => {
          const box = document.getElementById('feed-offline-notice');
          if (box.classList.contains('hidden')) return null;
          const copy = document.getElementById('feed-offline-copy');
          return [document.getElementById('feed-offline-text').textContent, copy.classList.contains('hidden') ? '' : copy.textContent]
            .join(' ')
            .trim();
        });
      await waitUntil(async () => (await notice()) === 'Sin conexión con el servidor — reintentando', { what: 'the offline notice' });
      await page.waitForSelector('#register-device-modal:not(.hidden)', { timeout: 10000 });
      assert.match(await page.textContent('#register-device-why'), /quién usa este equipo/);
      await register(page, 'Caja Sin Red', { toast: 'Registro guardado; se enviará al conectar' });
      assert.ok(!(await toasts(page)).includes('¡Registro completado!'));
      const keys = await identity(page);
      assert.match(keys.orbia_device_id, UUID_V4);
      await waitUntil(async () => (await notice()) !== null, { what: 'the notice after the reload' });

      away.options.env = { ORBIA_PORT: String(away.port), ORBIA_REALTIME_PORT: String(away.realtimePort) };
      await away.restart();
      await promotions(away).create({ titulo: 'De vuelta' });
      // Caught up long before the 10-minute refresh.
      await waitUntil(
        async () =>
          (await away.call('get_dispositivos.php', { token: away.admin.token })).body.dispositivos.some(
            (d) => d.device_id === keys.orbia_device_id && d.nombre === 'Caja Sin Red'
          ),
        { what: 'the machine in the devices list', timeoutMs: 30000 }
      );
      await waitUntil(async () => (await notice()) === null, { what: 'the notice gone', timeoutMs: 30000 });
      await waitUntil(
        () =>
          page.evaluate(() =>
            [...document.querySelectorAll('#chat-history .msg-text strong')].some((e) => e.textContent.includes('De vuelta'))
          ),
        { what: 'the feed fetched again', timeoutMs: 30000 }
      );
      await page.context().close();
    } finally {
      await awaySite.close();
      await away.close();
    }
  });

  it('with the server away the stored copy plays under the notice', async () => {
    const page = await openPage(browser, offlineApiSite.url(), {
      storage: {
        ...IDENTITY,
        orbia_promos_cache: JSON.stringify({ success: true, promociones: [{ id: 7, titulo: 'Guardada', mensaje: '' }] }),
      },
    });
    await waitUntil(() => page.evaluate(() => !document.getElementById('feed-offline-notice').classList.contains('hidden')), {
      what: 'the offline notice',
    });
    assert.equal(await page.textContent('#feed-offline-copy'), 'Se muestra la copia guardada.');
    assert.equal(await page.isVisible('#feed-offline-copy'), true);
    await waitUntil(() => page.evaluate(() => document.querySelectorAll('#chat-history [data-promo-id="7"]').length > 0), {
      what: 'the stored promotion',
    });
    await page.context().close();
  });

  it('with the realtime server down the identity is still stored and registered', async () => {
    const page = await browser.newPage({ registered: false });
    page.apiRequests = [];
    await page.goto(offlineRealtimeSite.url());
    await page.waitForSelector('#register-device-modal:not(.hidden)', { timeout: 10000 });
    await register(page, 'Sin Tiempo Real');
    const keys = await identity(page);
    assert.match(keys.orbia_device_id, UUID_V4);
    const listed = await device(keys.orbia_device_id);
    assert.equal(listed.nombre, 'Sin Tiempo Real');
    assert.equal(listed.estado, 'offline');
    await page.context().close();
  });
});
