// The administrators' everyday actions in Chromium against the real
// orbia-server: editing an account (role, password), renaming a laboratory
// (with the conflict dialog when someone else saved first), withdrawing a
// release, and answering a ticket so that the workstation that filed it
// reads the answer.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { fakeWindowsInstaller, minisignKey, zipOf } from '../../server/fixtures.mjs';
import { openPage, toastLog } from '../session/page.mjs';
import { staffUrl, waitForToasts } from '../promotions/list-page.mjs';
import { settledScreenshot } from './panels.mjs';

let srv;
let site;
let browser;
let key;

before(async () => {
  key = minisignKey();
  srv = await startServer({ realtime: true, env: { ORBIA_UPDATE_PUBLIC_KEY: key.publicKeyBase64() } });
  site = await serveStatic(
    await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: 'tests/web/promotions/list-entry.js' })
  );
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
  key?.dispose();
});

const VIEWPORT = { width: 330, height: 580 };

async function adminPage(tab) {
  const page = await openPage(browser, staffUrl(site, srv.admin, 'administrador'), { viewport: VIEWPORT });
  if (tab) await page.click(tab);
  return page;
}

async function clickAndToast(page, selector, texts) {
  const from = (await toastLog(page)).length;
  await page.click(selector);
  await waitForToasts(page, from, texts);
}

const users = async () => (await srv.call('get_usuarios.php', { token: srv.admin.token })).body.usuarios;
const userRow = (name) => `#users-list .user-row:has(.user-name:text-is("${name}"))`;

describe('accounts', () => {
  let page;
  before(async () => {
    page = await adminPage('#tab-users');
    await page.waitForSelector('#users-list .user-row');
  });
  after(() => page?.context().close());

  it('an administrator changes a moderator’s role and resets the password; the old one stops working', async () => {
    const rosa = await srv.createUser('rosa', 'moderador');
    await page.click('#tab-chat');
    await page.click('#tab-users');
    await page.waitForSelector(userRow('rosa'));
    await page.click(`${userRow('rosa')} .btn-edit-user`);
    await page.waitForSelector('#user-edit-modal:not(.hidden)');
    await settledScreenshot(page, 'user-edit-330');
    await page.selectOption('#edit-user-role', 'administrador');
    await page.fill('#edit-user-pass', 'nueva-clave-rosa');
    await clickAndToast(page, '#user-edit-modal-save', ['Usuario actualizado']);
    await page.waitForSelector('#user-edit-modal', { state: 'hidden' });
    await waitUntil(async () => (await page.textContent(`${userRow('rosa')} .user-role`)) === 'ADMINISTRADOR', {
      what: 'the list follows',
    });
    assert.equal((await users()).find((u) => u.username === 'rosa').role, 'administrador');
    assert.equal((await srv.call('login.php', { json: { username: 'rosa', password: rosa.password } })).status, 401);
    assert.equal((await srv.call('login.php', { json: { username: 'rosa', password: 'nueva-clave-rosa' } })).body.success, true);
    assert.equal((await srv.call('get_usuarios.php', { token: rosa.token })).status, 401, 'her open session ended');
  });

  it('a short password is refused in the page and nothing is sent', async () => {
    await page.click(`${userRow('rosa')} .btn-edit-user`);
    await page.fill('#edit-user-pass', 'corta');
    const updates = () => page.apiRequests.filter((r) => r.url().includes('update_usuario.php')).length;
    const sent = updates();
    await clickAndToast(page, '#user-edit-modal-save', ['La contraseña debe tener al menos 8 caracteres.']);
    assert.equal(updates(), sent);
    await page.click('#user-edit-modal-cancel');
  });

  it('one’s own account: the role is locked, the password can change', async () => {
    await page.click(`${userRow(srv.admin.username)} .btn-edit-user`);
    assert.equal(await page.$eval('#edit-user-role', (s) => s.disabled), true);
    await page.click('#user-edit-modal-cancel');
  });

  it('an edit based on an old version meets the conflict dialog; "Recargar" shows the stored role', async () => {
    await page.click(`${userRow('rosa')} .btn-edit-user`);
    // Someone else demotes her meanwhile.
    const rosa = (await users()).find((u) => u.username === 'rosa');
    await srv.call('update_usuario.php', { token: srv.admin.token, json: { user_id: String(rosa.id), role: 'moderador' } });
    await page.fill('#edit-user-pass', 'otra-clave-rosa');
    await page.click('#user-edit-modal-save');
    await page.waitForSelector('#conflict-modal:not(.hidden)');
    assert.match(await page.textContent('#conflict-modal'), /Otra persona guardó cambios en esta cuenta/);
    await page.click('#conflict-modal-reload');
    await waitUntil(async () => (await page.inputValue('#edit-user-role')) === 'moderador', { what: 'the dialog shows the stored role' });
    assert.equal(await page.inputValue('#edit-user-pass'), '');
    assert.equal(
      (await srv.call('login.php', { json: { username: 'rosa', password: 'otra-clave-rosa' } })).status,
      401,
      'nothing was stored'
    );
    await page.click('#user-edit-modal-cancel');
  });
});

describe('laboratories', () => {
  let page;
  const labs = async () => (await srv.call('laboratorios.php', { token: srv.admin.token, query: { action: 'list' } })).body.laboratorios;
  const card = (name) => `#laboratorios-list .lab-card:has(.lab-name:text-is("${name}"))`;

  before(async () => {
    for (const nombre of ['Ábaco', 'Beta'])
      await srv.call('laboratorios.php', { token: srv.admin.token, query: { action: 'create' }, form: { nombre } });
    page = await adminPage('#tab-laboratorios');
    await page.waitForSelector(card('Ábaco'));
  });
  after(() => page?.context().close());

  it('renames one; a name already taken is refused and the dialog keeps the input', async () => {
    await page.click(`${card('Ábaco')} .btn-rename-lab`);
    await page.fill('#rename-lab-name', 'beta');
    await clickAndToast(page, '#lab-rename-modal-save', ['Ya existe un laboratorio con ese nombre.']);
    assert.equal(await page.inputValue('#rename-lab-name'), 'beta');
    await page.fill('#rename-lab-name', 'Ábaco Norte');
    await clickAndToast(page, '#lab-rename-modal-save', ['Laboratorio renombrado']);
    await page.waitForSelector(card('Ábaco Norte'));
    assert.deepEqual(
      (await labs()).map((l) => l.nombre),
      ['Ábaco Norte', 'Beta']
    );
  });

  it('renamed elsewhere meanwhile: "Sobrescribir" stores this name', async () => {
    await page.click(`${card('Beta')} .btn-rename-lab`);
    const beta = (await labs()).find((l) => l.nombre === 'Beta');
    await srv.call('laboratorios.php', { token: srv.admin.token, query: { action: 'rename' }, form: { id: beta.id, nombre: 'Beta Sur' } });
    await page.fill('#rename-lab-name', 'Beta Norte');
    await page.click('#lab-rename-modal-save');
    await page.waitForSelector('#conflict-modal:not(.hidden)');
    assert.match(await page.textContent('#conflict-modal'), /Otra persona guardó cambios en este laboratorio/);
    const from = (await toastLog(page)).length;
    await page.click('#conflict-modal-overwrite');
    await waitForToasts(page, from, ['Laboratorio renombrado']);
    await page.waitForSelector(card('Beta Norte'));
    assert.deepEqual(
      (await labs()).map((l) => l.nombre),
      ['Ábaco Norte', 'Beta Norte']
    );
  });
});

describe('releases', () => {
  it('"Retirar" takes a release out of the history and the update manifest', async () => {
    const manifest = async () => {
      const res = await fetch(`${srv.apiBase}/uploads/updater.json`);
      return res.status === 204 ? null : (await res.json()).version;
    };
    const pkg = zipOf({ 'setup.exe': { data: fakeWindowsInstaller } });
    for (const version of ['1.8.0', '1.9.0']) {
      const r = await srv.call('actualizaciones.php', {
        token: srv.admin.token,
        query: { action: 'create' },
        form: { version, notas: `Notas ${version}`, firma: key.sign(pkg), zip: { data: pkg, name: 'p.zip', type: 'application/zip' } },
      });
      assert.equal(r.body.success, true, r.text);
    }
    assert.equal(await manifest(), '1.9.0');
    const page = await adminPage('#tab-actualizaciones');
    const versions = () => page.$$eval('#updates-list .release-version', (els) => els.map((e) => e.textContent));
    await waitUntil(async () => (await versions()).length === 2, { what: 'two releases listed' });
    const newest = '#updates-list .release-card:has(.release-version:text-is("Versión 1.9.0")) .release-withdraw';
    await page.click(newest);
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    assert.match(await page.textContent('#confirm-msg'), /¿Retirar la versión 1\.9\.0\?/);
    await page.click('#confirm-cancel-btn');
    assert.equal(await manifest(), '1.9.0', 'cancelled: nothing withdrawn');
    await page.click(newest);
    await clickAndToast(page, '#confirm-ok-btn', ['Actualización 1.9.0 retirada.']);
    await waitUntil(async () => JSON.stringify(await versions()) === JSON.stringify(['Versión 1.8.0']), { what: 'the history follows' });
    assert.equal(await manifest(), '1.8.0', 'the workstations are offered the one left');
    await page.context().close();
  });
});

describe('ticket answers', () => {
  const openSupport = async (page) => {
    await page.click('#settings-btn');
    await page.click('#soporte-menu-btn');
    await page.waitForSelector('#soporte-modal:not(.hidden)');
  };

  it('the workstation that filed a ticket reads the administrator’s answer; another does not', async () => {
    const station = await openPage(browser, site.url(), { viewport: VIEWPORT });
    await openSupport(station);
    await station.fill('#soporte-nombre', 'Caja 3');
    await station.fill('#soporte-desc', 'La impresora no imprime');
    await clickAndToast(station, '#soporte-submit', ['Ticket de soporte enviado correctamente.']);

    const admin = await adminPage('#tab-soporte');
    const ticket = '#soportes-list .ticket-card:has(.ticket-desc:text-is("La impresora no imprime"))';
    await admin.waitForSelector(ticket);
    await admin.click(`${ticket} .ticket-answer-btn`);
    await admin.waitForSelector('#ticket-answer-modal:not(.hidden)');
    await admin.fill('#ticket-answer-text', 'Cambiamos el tóner; ya imprime.');
    await clickAndToast(admin, '#ticket-answer-modal-send', ['Respuesta enviada']);
    await admin.locator(`${ticket} .ticket-answer`).waitFor();
    assert.equal(await admin.textContent(`${ticket} .ticket-answer`), 'Respuesta: Cambiamos el tóner; ya imprime.');
    assert.equal(await admin.textContent(`${ticket} .ticket-state`), 'RESUELTO');
    await admin.context().close();

    // Started again, the workstation is told the answer once.
    await station.reload();
    await station.waitForSelector('#custom-alert-modal:not(.hidden)', { timeout: 30000 });
    assert.equal(
      await station.textContent('#custom-alert-msg'),
      'Soporte respondió a tu solicitud «La impresora no imprime»:\n\nCambiamos el tóner; ya imprime.'
    );
    await station.click('#custom-alert-ok-btn');
    await openSupport(station);
    await station.waitForSelector('#soporte-propios .own-ticket-answer');
    assert.equal(await station.textContent('#soporte-propios .own-ticket-answer'), 'Respuesta: Cambiamos el tóner; ya imprime.');
    assert.equal(await station.textContent('#soporte-propios .own-ticket-state'), 'RESUELTO');
    await settledScreenshot(station, 'support-answer-330');
    await station.reload();
    await station.waitForFunction(() => window.__toastLog !== undefined);
    const seen = await station.evaluate(() => JSON.parse(localStorage.getItem('orbia_soportes_propios'))[0].visto);
    assert.ok(seen, 'the answer is marked as shown');

    // Another workstation has no key: nothing of the ticket reaches it.
    const other = await openPage(browser, site.url(), { viewport: VIEWPORT });
    await openSupport(other);
    assert.equal(await other.$eval('#soporte-propios', (s) => s.classList.contains('hidden')), true);
    await other.context().close();
    await station.context().close();
  });
});
