// The exit dialog's global commands between two pages through the real
// relay: the administrator's page acts on its own workstation only once the
// relay has confirmed the command; a refused or unconfirmed command, a
// session without a server token, or no connection leave everything as it was.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { runCommand, startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { IDENTITY, openPage, toasts, waitForToast } from '../session/page.mjs';
import { hostCalls, hostScripts, pastStartupUpdateCheck } from './host.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const ACTS = ['process.exit', 'process.relaunch', 'invoke:undock_window', 'updater.check', 'updater.install', 'window.close'];
const SENT = 'Comando enviado a todos los equipos';
const BUTTONS = { exit: '#btn-close-all', relaunch: '#btn-restart-all', update: '#btn-update-all' };

let srv;
let site;
let deadRealtimeSite;
let browser;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  deadRealtimeSite = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: 'http://127.0.0.1:9' }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await deadRealtimeSite?.close();
  await srv?.close();
});

function storageFor(user, { withToken = true } = {}) {
  const id = crypto.randomUUID();
  const base = { ...IDENTITY, orbia_device_id: id, orbia_pc_id: id, orbia_posicion_pantalla: 'none' };
  if (!user) return base;
  const { token, ...record } = user;
  return { ...base, orbia_currentUser: JSON.stringify(record), ...(withToken ? { orbia_session_token: token } : {}) };
}

const allActs = async (page) => (await hostCalls(page)).map((c) => c.name).filter((n) => ACTS.includes(n));
// What the page did since `pages()` handed it over.
const acts = async (page) => (await allActs(page)).slice(page.actsBefore ?? 0);
// Resolves once the relay has the page's device id bound (its socket is up).
const bound = (storage) =>
  waitUntil(
    async () =>
      (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.some(
        (d) => d.device_id === storage.orbia_device_id && d.estado === 'online'
      ),
    { what: 'the page bound on the relay' }
  );

async function pages({ sender = srv.admin.user, withToken = true, url = site.url() } = {}) {
  const mine = storageFor(sender, { withToken });
  const theirs = storageFor(null);
  const adminPage = await openPage(browser, url, { storage: mine, init: hostScripts(), clock: true });
  const other = await openPage(browser, site.url(), { storage: theirs, init: hostScripts({ updateAvailable: true }), clock: true });
  await Promise.all([pastStartupUpdateCheck(adminPage), pastStartupUpdateCheck(other)]);
  // The start-up offer of the other page stays unanswered.
  await bound(theirs);
  if (url === site.url()) await bound(mine);
  adminPage.actsBefore = (await acts(adminPage)).length;
  other.actsBefore = (await acts(other)).length;
  return { adminPage, other };
}

// Presses a fleet-wide button and answers its question (`answer`: the
// confirmation's button, or null to leave it open).
async function command(page, comando, password = srv.exitPassword, answer = '#confirm-ok-btn') {
  await page.click('#close-btn');
  await page.fill('#exit-password', password);
  await page.click(BUTTONS[comando]);
  await page.waitForSelector('#confirm-modal:not(.hidden)');
  if (answer) await page.click(answer);
}

describe('sent and confirmed', () => {
  const cases = [
    { comando: 'exit', here: ['window.close'], there: ['process.exit'] },
    { comando: 'relaunch', here: ['invoke:undock_window', 'process.relaunch'], there: ['invoke:undock_window', 'process.relaunch'] },
    { comando: 'update', here: [], there: ['updater.check', 'updater.install'] },
  ];
  for (const c of cases) {
    it(`${c.comando}: the other workstation follows, this one ${c.here.length ? 'follows after the confirmation' : 'only sends'}`, async () => {
      const { adminPage, other } = await pages();
      await command(adminPage, c.comando);
      await waitForToast(adminPage, SENT);
      await waitUntil(async () => (await acts(other)).length >= c.there.length, { what: `${c.there} on the other page` });
      await adminPage.waitForTimeout(400);
      assert.deepEqual(await acts(other), c.there);
      assert.deepEqual(await acts(adminPage), c.here);
      if (c.comando === 'exit') {
        assert.deepEqual(await adminPage.evaluate(() => window.cachesAtClose), { promos: null, images: false });
      }
      await adminPage.context().close();
      await other.context().close();
    });
  }
});

describe('the question before a fleet-wide command', () => {
  it('says how many machines it reaches; "Cancelar" sends nothing and nobody acts', async () => {
    const { adminPage, other } = await pages();
    const listed = (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos;
    const online = listed.filter((d) => d.estado === 'online').length;
    assert.ok(listed.length >= 2 && online >= 2);
    await command(adminPage, 'exit', srv.exitPassword, null);
    assert.equal(await adminPage.textContent('#confirm-title'), '¿Cerrar el programa en todas las máquinas?');
    assert.equal(
      await adminPage.textContent('#confirm-msg'),
      `Llegará a las ${listed.length} máquinas registradas (${online} en línea), esta incluida.`
    );
    // Set apart from this machine's own button, under its own heading.
    const layout = await adminPage.evaluate(() => {
      const own = document.getElementById('exit-submit').getBoundingClientRect();
      const all = document.getElementById('btn-close-all').getBoundingClientRect();
      return { gap: all.top - own.bottom, heading: document.querySelector('#admin-exit-global-actions h4').textContent };
    });
    assert.ok(layout.gap >= 40, `${layout.gap} px between "Cerrar Este Equipo" and "Cerrar Todas"`);
    assert.equal(layout.heading, 'Toda la flota');
    await adminPage.click('#confirm-cancel-btn');
    await adminPage.waitForTimeout(800);
    assert.deepEqual(
      adminPage.apiRequests.filter((r) => r.url().endsWith('/verify_admin_password.php')),
      []
    );
    assert.ok(!(await toasts(adminPage)).includes(SENT));
    assert.deepEqual(await acts(adminPage), []);
    assert.deepEqual(await acts(other), []);
    await adminPage.context().close();
    await other.context().close();
  });
});

describe('not confirmed', () => {
  it('a command the relay does not accept (revoked session) is an error, and nobody acts', async () => {
    const cleo = await srv.createUser('cleo', 'administrador');
    const { adminPage, other } = await pages({ sender: cleo.user });
    // Revoked once the fleet-wide confirmation is open, as the administrator
    // sends: an answer of the API before that would end the session on the
    // page, which on a slow machine could come before the dialog was open.
    await command(adminPage, 'exit', srv.exitPassword, null);
    assert.equal(runCommand(srv.dataDir, ['revoke-sessions', 'cleo']).status, 0);
    await adminPage.click('#confirm-ok-btn');
    await waitUntil(async () => (await toasts(adminPage)).some((t) => t !== SENT), { timeoutMs: 10000, what: 'an error toast' });
    await adminPage.waitForTimeout(500);
    assert.ok(!(await toasts(adminPage)).includes(SENT));
    assert.deepEqual(await acts(adminPage), []);
    assert.deepEqual(await acts(other), []);
    await adminPage.context().close();
    await other.context().close();
  });

  const local = [
    [
      'a session without a server token',
      { withToken: false },
      'Esta acción necesita una sesión iniciada con el servidor (no sin internet ni de emergencia).',
    ],
    ['no realtime connection', { url: () => deadRealtimeSite.url() }, 'Desconectado del servidor'],
  ];
  for (const [what, options, text] of local) {
    it(`${what}: refused on the page with a clear text`, async () => {
      const { adminPage, other } = await pages({ ...options, url: options.url ? options.url() : site.url() });
      await command(adminPage, 'exit');
      await waitForToast(adminPage, text);
      await adminPage.waitForTimeout(500);
      assert.deepEqual(await acts(adminPage), []);
      assert.deepEqual(await acts(other), []);
      await adminPage.context().close();
      await other.context().close();
    });
  }

  it('a wrong password shows the server text and sends nothing', async () => {
    const { adminPage, other } = await pages();
    await command(adminPage, 'relaunch', 'no-es');
    await waitForToast(adminPage, 'Contraseña incorrecta.');
    await adminPage.waitForTimeout(500);
    assert.deepEqual(await acts(other), []);
    await adminPage.context().close();
    await other.context().close();
  });

  it('an empty password field asks for it first', async () => {
    const { adminPage } = await pages();
    await adminPage.click('#close-btn');
    await adminPage.click('#btn-update-all');
    await waitForToast(adminPage, 'Ingresa la contraseña primero');
    assert.deepEqual(
      adminPage.apiRequests.filter((r) => r.url().endsWith('/verify_admin_password.php')),
      []
    );
    await adminPage.context().close();
  });
});
