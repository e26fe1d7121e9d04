// Staff login against the real orbia-server in Chromium: the user modes, the
// session token on staff requests, refusals, the saved login, a session the
// server revoked, and logout.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { runCommand, startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { IDENTITY, logout, mode, openPage, submitLogin, toasts, waitForToast } from './page.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const ALL_TABS = [
  'Chat Público',
  'Promos',
  'Reportes',
  'Usuarios',
  'Laboratorios',
  'Actualizaciones',
  'Tickets',
  'Máquinas',
  'Alerta Global',
  'Estadísticas',
  'Auditoría',
];
const PUBLIC = {
  tabs: ['Chat Público', 'Promos'],
  strip: false,
  bell: false,
  badge: '',
  composer: false,
  loginEntry: true,
  logoutEntry: false,
  exitPasswordEntry: false,
  chatPanel: true,
};

let srv;
let site;
let browser;

before(async () => {
  srv = await startServer({ realtime: true, env: { ORBIA_THROTTLE_FREE_FAILURES: '3', ORBIA_THROTTLE_BASE_DELAY_MS: '60000' } });
  site = await serveStatic(
    await buildPage({
      apiBase: srv.apiBase,
      realtimeUrl: srv.realtimeUrl,
      entry: 'tests/web/session/entry.js',
    })
  );
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

const staffCall = (page, script) =>
  page.evaluate(async (s) => {
    const r = await window.orbiaTest.api.apiGet(s);
    return { status: r.status, kind: r.kind };
  }, script);

describe('login per role', () => {
  const cases = [
    { who: 'admin', role: 'administrador', badge: 'admin (Admin)', tabs: ALL_TABS, exitEntry: true, users: 200 },
    { who: 'moderator', role: 'moderador', badge: 'moderadora (Mod)', tabs: ['Chat Público', 'Promos'], exitEntry: false, users: 403 },
  ];
  for (const c of cases) {
    it(`${c.role}: tabs, badge, composer, menu entries and the token on staff requests`, async () => {
      const page = await openPage(browser, site.url());
      assert.deepEqual(await mode(page), PUBLIC);
      const account = srv[c.who];
      await submitLogin(page, account.username, account.password);
      await waitForToast(page, 'Sesión iniciada correctamente');
      assert.deepEqual(await mode(page), {
        tabs: c.tabs,
        strip: true,
        bell: true,
        badge: c.badge,
        composer: true,
        loginEntry: false,
        logoutEntry: true,
        exitPasswordEntry: c.exitEntry,
        chatPanel: true,
      });
      assert.ok(await page.isHidden('#login-modal'));
      // get_usuarios.php needs an administrator's token: 200 proves the
      // header went with the request, 403 that the moderator's was read.
      assert.equal((await staffCall(page, 'get_usuarios.php')).status, c.users);
      const login = page.apiRequests.find((r) => r.url().endsWith('/login.php'));
      assert.equal(login.headers()['content-type'], 'application/json');
      const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('orbia_currentUser')));
      assert.equal(saved.username, account.username);
      assert.equal(saved.role, c.role);
      assert.equal(saved.token, undefined, 'the saved user record holds no token');
      // The refused call itself is logged by the browser; nothing else.
      assert.deepEqual(
        page.consoleErrors.filter((e) => !e.startsWith('Failed to load resource')),
        []
      );
      await page.context().close();
    });
  }

  it('a moderator after an administrator logged out sees exactly the two public tabs', async () => {
    const page = await openPage(browser, site.url());
    await submitLogin(page, srv.admin.username, srv.admin.password);
    await waitForToast(page, 'Sesión iniciada correctamente');
    await logout(page);
    await waitForToast(page, 'Sesión cerrada');
    assert.deepEqual(await mode(page), PUBLIC);
    await submitLogin(page, srv.moderator.username, srv.moderator.password);
    await waitUntil(async () => (await mode(page)).badge === 'moderadora (Mod)', { what: 'moderator badge' });
    assert.deepEqual((await mode(page)).tabs, ['Chat Público', 'Promos']);
    assert.equal((await mode(page)).exitPasswordEntry, false);
    await page.context().close();
  });
});

describe('refusals', () => {
  it('a refused login shows the server text and keeps the dialog with its input', async () => {
    const page = await openPage(browser, site.url());
    await submitLogin(page, srv.admin.username, 'no-es-la-clave');
    await waitForToast(page, 'Usuario o contraseña incorrectos.');
    assert.ok(await page.isVisible('#login-modal'));
    assert.equal(await page.inputValue('#username'), srv.admin.username);
    assert.equal(await page.inputValue('#password'), 'no-es-la-clave');
    assert.deepEqual((await mode(page)).loginEntry, true);
    await page.context().close();
  });

  it('429 shows its text and never takes the offline path, even with learned credentials', async () => {
    const ana = await srv.createUser('ana', 'moderador');
    const page = await openPage(browser, site.url());
    await submitLogin(page, ana.username, ana.password);
    try {
      await waitForToast(page, 'Sesión iniciada correctamente');
    } catch (err) {
      // What the server saw of the logins, to tell a slow answer from none.
      const seen = srv.logs.filter((l) => typeof l !== 'object' || /login/.test(l.path || l.event || ''));
      throw new Error(`${err.message}\nserver: ${seen.map((l) => JSON.stringify(l)).join('\n')}`, { cause: err });
    }
    await logout(page);
    for (let i = 0; i < 4; i += 1) await srv.call('login.php', { json: { username: 'ana', password: 'mala' } });
    await submitLogin(page, ana.username, ana.password);
    await waitUntil(async () => (await toasts(page)).some((t) => t.startsWith('Demasiados intentos fallidos')), { what: 'the 429 text' });
    assert.ok(!(await toasts(page)).includes('Sesión iniciada sin internet (Modo Offline)'));
    assert.equal((await mode(page)).loginEntry, true);
    await page.context().close();
  });
});

describe('the login dialog', () => {
  it('takes the focus to the name field, but not from a field already being typed in', async () => {
    const page = await openPage(browser, site.url(), { clock: true });
    await page.click('#settings-btn');
    await page.click('#public-login-btn');
    await page.clock.runFor(500);
    await waitUntil(() => page.evaluate(() => document.activeElement?.id === 'username'), { what: 'the name field focused' });
    await page.click('#close-login-btn');
    // Typing in the password before the dialog's own focus comes (100 ms):
    // the rest of the password must not land in the name.
    await page.click('#settings-btn');
    await page.evaluate(() => {
      document.getElementById('public-login-btn').click();
      document.getElementById('password').focus();
    });
    await page.clock.runFor(500);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'password');
    await page.keyboard.type('clave');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('username').value, document.getElementById('password').value]), [
      '',
      'clave',
    ]);
    await page.context().close();
  });
});

describe('saved login', () => {
  it('is restored at start without any login request', async () => {
    const page = await openPage(browser, site.url());
    await submitLogin(page, srv.admin.username, srv.admin.password);
    await waitForToast(page, 'Sesión iniciada correctamente');
    const token = await page.evaluate(() => window.orbiaSession.getSessionToken());
    page.apiRequests.length = 0;
    await page.reload();
    await waitForToast(page, 'Sesión iniciada correctamente');
    assert.equal((await mode(page)).badge, 'admin (Admin)');
    assert.equal(await page.evaluate(() => window.orbiaSession.getSessionToken()), token);
    assert.deepEqual(
      page.apiRequests.filter((r) => r.url().endsWith('/login.php')),
      []
    );
    assert.equal((await staffCall(page, 'get_usuarios.php')).status, 200, 'the restored token still works');
    await page.context().close();
  });

  for (const stored of ['{', 'null', '[]', '{"username":"x"}']) {
    it(`an unreadable saved login (${stored}) leaves the public view`, async () => {
      const page = await openPage(browser, site.url(), { storage: { ...IDENTITY, orbia_currentUser: stored } });
      assert.deepEqual(await mode(page), PUBLIC);
      assert.equal(await page.evaluate(() => localStorage.getItem('orbia_currentUser')), null);
      assert.deepEqual(page.consoleErrors, []);
      await page.context().close();
    });
  }
});

describe('ending sessions', () => {
  it('a session revoked on the server asks for the password; declining returns the page to the public view with the server text', async () => {
    const bea = await srv.createUser('bea', 'administrador');
    const page = await openPage(browser, site.url());
    await submitLogin(page, bea.username, bea.password);
    await waitForToast(page, 'Sesión iniciada correctamente');
    const r = runCommand(srv.dataDir, ['revoke-sessions', 'bea']);
    assert.equal(r.status, 0, r.stderr);
    const call = staffCall(page, 'get_usuarios.php');
    await page.waitForSelector('#relogin-modal:not(.hidden)');
    await page.click('#relogin-modal-cancel');
    assert.equal((await call).status, 401);
    await waitForToast(page, 'Tu sesión no es válida o expiró. Inicia sesión de nuevo.');
    assert.deepEqual(await mode(page), PUBLIC);
    assert.equal(await page.evaluate(() => localStorage.getItem('orbia_currentUser')), null);
    await page.context().close();
  });

  it('a wrong exit password while logged in does not end the session', async () => {
    const page = await openPage(browser, site.url());
    await submitLogin(page, srv.admin.username, srv.admin.password);
    await waitForToast(page, 'Sesión iniciada correctamente');
    const r = await page.evaluate(() => window.orbiaTest.api.apiPostJson('verify_admin_password.php', { password: 'x' }));
    assert.equal(r.status, 401);
    assert.equal((await mode(page)).badge, 'admin (Admin)');
    await page.context().close();
  });

  it('logout stops the polls and the old token is refused by the server', async () => {
    const page = await openPage(browser, site.url());
    await submitLogin(page, srv.admin.username, srv.admin.password);
    await waitForToast(page, 'Sesión iniciada correctamente');
    const token = await page.evaluate(() => window.orbiaSession.getSessionToken());
    assert.equal((await srv.call('get_usuarios.php', { token })).status, 200);
    await page.evaluate(() => window.orbiaSession.startCountingPoll(100));
    await waitUntil(() => page.evaluate(() => window.pollRounds >= 3), { what: 'poll rounds' });
    await logout(page);
    await waitForToast(page, 'Sesión cerrada');
    const rounds = await page.evaluate(() => window.pollRounds);
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => window.pollRounds), rounds, 'no round after logout');
    await waitUntil(async () => (await srv.call('get_usuarios.php', { token })).status === 401, {
      what: 'the token revoked by logout.php',
    });
    assert.deepEqual(await mode(page), PUBLIC);
    await page.context().close();
  });
});
