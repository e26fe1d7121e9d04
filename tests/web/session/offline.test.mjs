// Logging in without the server, in Chromium: accounts learned online on
// this workstation, the salted verifiers kept for them, the local back-off,
// and the emergency login of a build that configured one. The server is
// really stopped for the offline cases.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { makeVerifier } from '../../../web/src/security/verifier.js';
import { IDENTITY, mode, openPage, submitLogin, toastLog, toasts, waitForToast } from './page.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const OFFLINE_OK = 'Sesión iniciada sin internet (Modo Offline)';
const OFFLINE_BAD = 'Sin internet. Credenciales offline incorrectas.';
const EMERGENCY_OK = 'Sesión de emergencia iniciada';
const EMERGENCY = { name: 'rescu', password: 'clave-de-emergencia-9' };

let srv;
let browser;
let site;
let emergencySite;
let learnedStorage; // the local storage of a page after one online login

before(async () => {
  srv = await startServer({ realtime: false });
  const verifier = await makeVerifier(`${EMERGENCY.name}:${EMERGENCY.password}`, { iterations: 20000 });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: 'http://127.0.0.1:9' }));
  emergencySite = await serveStatic(
    await buildPage({
      apiBase: srv.apiBase,
      realtimeUrl: 'http://127.0.0.1:9',
      emergencyVerifier: verifier,
    })
  );
  browser = await launchBrowser();

  // One online login of each build, while the server answers.
  const page = await openPage(browser, emergencySite.url());
  await submitLogin(page, srv.moderator.username, srv.moderator.password);
  await waitForToast(page, 'Sesión iniciada correctamente');
  learnedStorage = await page.evaluate(() => ({
    orbia_offline_creds: localStorage.getItem('orbia_offline_creds'),
  }));
  // The emergency input, with the server reachable, is judged by the server.
  await page.click('#settings-btn');
  await page.click('#logout-btn');
  await submitLogin(page, EMERGENCY.name, EMERGENCY.password);
  await waitForToast(page, 'Usuario o contraseña incorrectos.');
  assert.ok(!(await toasts(page)).includes(EMERGENCY_OK));
  await page.context().close();

  await srv.stopProcess('SIGTERM');
});

after(async () => {
  await browser?.close();
  await site?.close();
  await emergencySite?.close();
  await srv?.close();
});

describe('learned credentials', () => {
  it('are a salted verifier per name, never the password', () => {
    const creds = JSON.parse(learnedStorage.orbia_offline_creds);
    assert.deepEqual(Object.keys(creds), [srv.moderator.username]);
    const entry = creds[srv.moderator.username];
    assert.match(entry.hash, /^pbkdf2\$\d+\$/);
    assert.ok(!JSON.stringify(creds).includes(srv.moderator.password));
    assert.equal(entry.userObj.username, srv.moderator.username);
    assert.equal(entry.userObj.token, undefined);
  });

  it('the same name and password log in with the server stopped, with no token', async () => {
    const page = await openPage(browser, site.url(), { storage: { ...IDENTITY, ...learnedStorage } });
    await submitLogin(page, srv.moderator.username, srv.moderator.password);
    await waitForToast(page, OFFLINE_OK);
    await waitForToast(page, 'Sesión iniciada correctamente');
    assert.equal((await mode(page)).badge, 'moderadora (Mod)');
    assert.equal(await page.evaluate(() => localStorage.getItem('orbia_session_token')), null);
    await page.context().close();
  });

  const refused = [
    ['another password', (u) => [u.username, `${u.password}x`]],
    ['the name in another case', (u) => [u.username.toUpperCase(), u.password]],
    ['a name never seen', () => ['nadie', 'clave-cualquiera']],
  ];
  for (const [what, input] of refused) {
    it(`${what} fails offline`, async () => {
      const page = await openPage(browser, site.url(), { storage: { ...IDENTITY, ...learnedStorage } });
      await submitLogin(page, ...input(srv.moderator));
      await waitForToast(page, OFFLINE_BAD);
      assert.equal((await mode(page)).loginEntry, true);
      await page.context().close();
    });
  }

  it('an older bare digest still works offline', async () => {
    const digest = createHash('sha256').update('vieja:clave-antigua', 'utf8').digest('hex');
    const creds = { vieja: { hash: digest, userObj: { id: 9, username: 'vieja', role: 'administrador' } } };
    const page = await openPage(browser, site.url(), { storage: { ...IDENTITY, orbia_offline_creds: JSON.stringify(creds) } });
    await submitLogin(page, 'vieja', 'clave-antigua');
    await waitForToast(page, OFFLINE_OK);
    assert.equal((await mode(page)).badge, 'vieja (Admin)');
    await page.context().close();
  });

  it('repeated failures back off locally, even for the right password', async () => {
    const page = await openPage(browser, site.url(), { storage: { ...IDENTITY, ...learnedStorage } });
    for (let i = 1; i <= 3; i += 1) {
      await submitLogin(page, srv.moderator.username, 'mala');
      await waitUntil(async () => (await toastLog(page)).filter((t) => t === OFFLINE_BAD).length === i, { what: `failure ${i}` });
    }
    await submitLogin(page, srv.moderator.username, srv.moderator.password);
    await waitUntil(async () => (await toasts(page)).some((t) => t.startsWith('Demasiados intentos sin conexión.')), {
      what: 'the back-off text',
    });
    assert.equal((await mode(page)).loginEntry, true);
    await page.context().close();
  });
});

describe('emergency login', () => {
  it('works offline in a build that configured it', async () => {
    const page = await openPage(browser, emergencySite.url());
    await submitLogin(page, EMERGENCY.name, EMERGENCY.password);
    await waitForToast(page, EMERGENCY_OK);
    assert.equal((await mode(page)).badge, 'Admin de Emergencia (Admin)');
    assert.equal((await mode(page)).tabs.length, 11);
    assert.equal(await page.evaluate(() => localStorage.getItem('orbia_session_token')), null);
    await page.context().close();
  });

  const refused = [
    ['a build without it', () => site.url(), EMERGENCY.password],
    ['a wrong password', () => emergencySite.url(), 'otra-clave'],
  ];
  for (const [what, url, password] of refused) {
    it(`${what}: no emergency login`, async () => {
      const page = await openPage(browser, url());
      await submitLogin(page, EMERGENCY.name, password);
      await waitForToast(page, OFFLINE_BAD);
      assert.ok(!(await toasts(page)).includes(EMERGENCY_OK));
      await page.context().close();
    });
  }
});
