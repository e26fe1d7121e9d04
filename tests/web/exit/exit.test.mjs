// Exit protection in Chromium against the real orbia-server, with a
// recording stand-in for the native host: who sees which view, the exit
// password online and offline, the server's refusals, and the exit request
// reaching an administrator's realtime connection.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { requireFromWeb } from '../../lib/deps.mjs';
import { IDENTITY, openPage, toastLog, toasts, waitForToast } from '../session/page.mjs';
import { hostCalls, hostScripts } from './host.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const { io } = requireFromWeb('socket.io-client');

// Offline with no exit password learned yet: nothing can be checked.
const UNCHECKED = 'Sin conexión: la contraseña de salida solo puede comprobarse tras conectar con el servidor.';

let srv;
let bare; // a server where no exit password was ever set
let site;
let bareSite;
let browser;

before(async () => {
  // One after the other: the start of one blocks on its accounts' set-up.
  srv = await startServer({ realtime: true, env: { ORBIA_THROTTLE_FREE_FAILURES: '3' } });
  bare = await startServer({ exitPassword: null });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  bareSite = await serveStatic(await buildPage({ apiBase: bare.apiBase, realtimeUrl: 'http://127.0.0.1:9' }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await bareSite?.close();
  await Promise.all([srv?.close(), bare?.close()]);
});

// A saved login restored at start stands for a login here.
function loggedIn(account) {
  if (!account) return IDENTITY;
  const { token, ...record } = account.user;
  return { ...IDENTITY, orbia_currentUser: JSON.stringify(record), orbia_session_token: token };
}

// With a host, a first run asks for the dock side: this workstation chose.
const open = (storage = IDENTITY, { url = site.url(), host = {} } = {}) =>
  openPage(browser, url, { storage: { orbia_posicion_pantalla: 'none', ...storage }, init: hostScripts(host) });

const dialog = (page) =>
  page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
    return {
      open: shown('exit-modal'),
      user: shown('exit-view-user'),
      admin: shown('exit-view-admin'),
      global: shown('admin-exit-global-actions'),
    };
  });

const learned = (page) => page.evaluate(() => localStorage.getItem('orbia_exit_pw'));

async function typeExitPassword(page, password) {
  if (await page.isHidden('#exit-modal')) await page.click('#close-btn');
  if (await page.isHidden('#exit-view-admin')) await page.click('#btn-toggle-admin-exit');
  await page.fill('#exit-password', password);
  await page.click('#exit-submit');
}

const closes = async (page) => (await hostCalls(page, 'window.close')).length;

describe('who sees which view', () => {
  const ADMIN_VIEW = { open: true, user: false, admin: true, global: true };
  const USER_VIEW = { open: true, user: true, admin: false, global: false };
  const cases = [
    ['nobody logged in', null, USER_VIEW],
    ['a moderator', 'moderator', USER_VIEW],
    ['an administrator', 'admin', ADMIN_VIEW],
  ];
  for (const [who, account, expected] of cases) {
    it(`${who}: the close button and the host's close request open the same view`, async () => {
      const page = await open(loggedIn(account && srv[account]));
      await page.click('#close-btn');
      assert.deepEqual(await dialog(page), expected);
      await page.click('#close-exit-modal-btn');
      assert.equal((await dialog(page)).open, false);
      assert.equal(await page.evaluate(() => window.emitHostEvent('show-exit-modal')), 1);
      assert.deepEqual(await dialog(page), expected);
      assert.equal(await closes(page), 0, 'the window stays');
      if (expected.user) {
        await page.click('#btn-toggle-admin-exit');
        assert.deepEqual(
          await dialog(page),
          { open: true, user: false, admin: true, global: false },
          'the password view reached by the link has no global buttons'
        );
        await page.click('#btn-toggle-user-exit');
        assert.deepEqual(await dialog(page), expected);
      }
      await page.context().close();
    });
  }
});

describe('the exit password', () => {
  it('a wrong one shows the server text and keeps the dialog; the right one clears the caches, then closes', async () => {
    const page = await open();
    await page.evaluate(() => localStorage.setItem('orbia_promos_cache', '{"success":true,"promociones":[]}'));
    await page.evaluate(() => caches.open('orbia-images'));
    await typeExitPassword(page, 'no-es');
    await waitForToast(page, 'Contraseña incorrecta.');
    assert.equal(await page.inputValue('#exit-password'), 'no-es');
    assert.equal((await dialog(page)).open, true);
    assert.equal(await closes(page), 0);
    assert.equal(await learned(page), null);

    await typeExitPassword(page, srv.exitPassword);
    await waitUntil(async () => (await closes(page)) === 1, { what: 'window.close' });
    assert.deepEqual(await page.evaluate(() => window.cachesAtClose), { promos: null, images: false });
    const stored = await learned(page);
    assert.match(stored, /^pbkdf2\$\d+\$/);
    assert.ok(!stored.includes(srv.exitPassword));
    await page.context().close();
  });

  it('offline, after learning it online: the same password closes, another does not', async () => {
    const page = await open();
    await typeExitPassword(page, srv.exitPassword);
    await waitUntil(async () => (await closes(page)) === 1, { what: 'the online close' });
    await page.route('**/verify_admin_password.php', (route) => route.abort('internetdisconnected'));
    await typeExitPassword(page, 'otra-cosa');
    await waitForToast(page, 'Sin internet. Contraseña offline incorrecta.');
    assert.equal(await closes(page), 1);
    await typeExitPassword(page, srv.exitPassword);
    await waitUntil(async () => (await closes(page)) === 2, { what: 'the offline close' });
    await page.context().close();
  });

  it('offline without anything learned: nothing closes, and repeated failures back off', async () => {
    const page = await open();
    await page.route('**/verify_admin_password.php', (route) => route.abort('internetdisconnected'));
    for (let i = 0; i < 3; i += 1) {
      await typeExitPassword(page, srv.exitPassword);
      await waitUntil(async () => (await toastLog(page)).filter((t) => t === UNCHECKED).length === i + 1, {
        what: `offline failure ${i + 1}`,
      });
    }
    await typeExitPassword(page, srv.exitPassword);
    await waitUntil(async () => (await toasts(page)).some((t) => t.startsWith('Demasiados intentos sin conexión.')), {
      what: 'the back-off text',
    });
    assert.equal(await closes(page), 0);
    await page.context().close();
  });

  it('an older bare digest still closes offline', async () => {
    const { createHash } = await import('node:crypto');
    const digest = createHash('sha256').update(srv.exitPassword, 'utf8').digest('hex');
    const page = await open({ ...IDENTITY, orbia_exit_pw: digest });
    await page.route('**/verify_admin_password.php', (route) => route.abort('internetdisconnected'));
    await typeExitPassword(page, srv.exitPassword);
    await waitUntil(async () => (await closes(page)) === 1, { what: 'the offline close' });
    await page.context().close();
  });

  it('409 (no exit password yet) shows the server text and never takes the offline path', async () => {
    const page = await open({ ...IDENTITY }, { url: bareSite.url() });
    // A verifier of the typed password is stored: the offline path would close.
    const { makeVerifier } = await import('../../../web/src/security/verifier.js');
    await page.evaluate((v) => localStorage.setItem('orbia_exit_pw', v), await makeVerifier('clave-local', { iterations: 1000 }));
    await typeExitPassword(page, 'clave-local');
    await waitUntil(async () => (await toasts(page)).some((t) => t.startsWith('Aún no hay contraseña de salida.')), {
      what: 'the 409 text',
    });
    await page.waitForTimeout(300);
    assert.equal(await closes(page), 0);
    await page.context().close();
  });

  it('429 shows the server text and never takes the offline path', async () => {
    const other = await startServer({ env: { ORBIA_THROTTLE_FREE_FAILURES: '2', ORBIA_THROTTLE_BASE_DELAY_MS: '60000' } });
    try {
      const otherSite = await serveStatic(await buildPage({ apiBase: other.apiBase, realtimeUrl: 'http://127.0.0.1:9' }));
      const page = await open({ ...IDENTITY }, { url: otherSite.url() });
      await typeExitPassword(page, other.exitPassword);
      await waitUntil(async () => (await closes(page)) === 1, { what: 'the online close (learns it)' });
      for (let i = 0; i < 3; i += 1) {
        await other.call('verify_admin_password.php', { json: { password: 'mala' } });
      }
      await typeExitPassword(page, other.exitPassword);
      await waitUntil(async () => (await toasts(page)).some((t) => t.startsWith('Demasiados intentos fallidos')), { what: 'the 429 text' });
      await page.waitForTimeout(300);
      assert.equal(await closes(page), 1, 'no second close');
      await page.context().close();
      await otherSite.close();
    } finally {
      await other.close();
    }
  });
});

describe('the exit request', () => {
  it('reaches an administrator connection as nueva_intervencion, and the button waits', async () => {
    const admin = io(srv.realtimeUrl, { transports: ['websocket'], forceNew: true });
    const received = [];
    admin.on('nueva_intervencion', (p) => received.push(p));
    await new Promise((resolve) => admin.on('connect', resolve));
    const ack = await admin.timeout(5000).emitWithAck('autenticar_staff', { token: srv.admin.token });
    assert.equal(ack.staff, true);
    try {
      const page = await open();
      await page.click('#close-btn');
      await page.click('#btn-request-exit-intervention');
      await waitForToast(page, 'Solicitud enviada al Administrador en Máquinas');
      assert.equal(
        await page.textContent('#exit-request-status'),
        'Solicitud de cierre enviada a Máquinas. Esperando autorización del administrador...'
      );
      assert.equal(await page.textContent('#btn-request-exit-intervention'), 'Solicitud en espera');
      assert.equal(await page.isDisabled('#btn-request-exit-intervention'), true);
      await waitUntil(() => received.length === 1, { what: 'nueva_intervencion' });
      const [event] = received;
      assert.equal(event.pc_id, IDENTITY.orbia_device_id);
      assert.equal(event.user_code, IDENTITY.orbia_user_code);
      assert.equal(event.tipo, 'exit');
      assert.equal(event.motivo, 'Solicitud de autorización de cierre de aplicación');
      const pending = await srv.call('get_intervenciones.php', { token: srv.admin.token });
      assert.ok(pending.body.data.some((i) => String(i.id) === String(event.id) && i.pc_id === IDENTITY.orbia_device_id));
      // Reopening shows the request button ready again.
      await page.click('#close-exit-modal-btn');
      await page.click('#close-btn');
      assert.equal(await page.textContent('#btn-request-exit-intervention'), 'Solicitar cierre');
      assert.equal(await page.isDisabled('#btn-request-exit-intervention'), false);
      await page.context().close();
    } finally {
      admin.close();
    }
  });

  it('without a device id it opens the registration instead of filing a request', async () => {
    const page = await open();
    assert.equal(await page.isHidden('#register-device-modal'), true);
    await page.evaluate(() => ['orbia_device_id', 'orbia_pc_id'].forEach((k) => localStorage.removeItem(k)));
    await page.click('#close-btn');
    await page.click('#btn-request-exit-intervention');
    await page.waitForSelector('#register-device-modal:not(.hidden)');
    assert.equal((await dialog(page)).open, false);
    assert.deepEqual(
      page.apiRequests.filter((r) => r.url().endsWith('/solicitar_intervencion.php')),
      []
    );
    await page.context().close();
  });
});

describe('setting the exit password', () => {
  const KNOWN = 'pbkdf2$1000$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=';

  async function setPassword(page, password) {
    await page.click('#settings-btn');
    await page.click('#set-exit-pwd-btn');
    assert.equal(await page.isHidden('#settings-dropdown'), true);
    await page.fill('#new-exit-password', password);
    await page.click('#set-exit-submit');
  }

  const unchanged = [
    ['refused by the server', null, 'La contraseña de salida debe tener al menos 6 caracteres.', 'corta'],
    ['no answer', 'abort', 'Sin conexión con el servidor: la contraseña no se guardó.', 'nueva-salida-1'],
  ];
  for (const [what, route, text, password] of unchanged) {
    it(`${what}: the stored check stays as it was and the dialog stays`, async () => {
      const page = await open({ ...loggedIn(srv.admin), orbia_exit_pw: KNOWN });
      if (route) await page.route('**/set_exit_password.php', (r) => r.abort('internetdisconnected'));
      await setPassword(page, password);
      await waitForToast(page, text);
      assert.equal(await learned(page), KNOWN);
      assert.equal(await page.isVisible('#set-exit-modal'), true);
      assert.ok(!(await toasts(page)).includes('Contraseña global actualizada'));
      await page.context().close();
    });
  }

  it('accepted: the workstation learns the new password, which then closes it offline', async () => {
    const page = await open({ ...loggedIn(srv.admin), orbia_exit_pw: KNOWN });
    try {
      await setPassword(page, 'nueva-salida-1');
      await waitForToast(page, 'Contraseña global actualizada');
      assert.equal(await page.isHidden('#set-exit-modal'), true);
      assert.notEqual(await learned(page), KNOWN);
      assert.equal((await srv.call('verify_admin_password.php', { json: { password: 'nueva-salida-1' } })).status, 200);
      await page.route('**/verify_admin_password.php', (r) => r.abort('internetdisconnected'));
      await typeExitPassword(page, 'nueva-salida-1');
      await waitUntil(async () => (await closes(page)) === 1, { what: 'the offline close' });
    } finally {
      await srv.call('set_exit_password.php', { json: { password: srv.exitPassword }, token: srv.admin.token });
      await page.context().close();
    }
  });
});
