// The administrators' users and laboratories tabs in Chromium against the
// real orbia-server: creating, duplicates, refusals, deleting, and who sees
// what.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { openPage, toastLog } from '../session/page.mjs';
import { staffUrl, toastsSince, waitForToasts } from '../promotions/list-page.mjs';

let srv;
let site;
let browser;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(
    await buildPage({
      apiBase: srv.apiBase,
      realtimeUrl: srv.realtimeUrl,
      entry: 'tests/web/promotions/list-entry.js',
    })
  );
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

const rows = (page) =>
  page.$$eval('#users-list .user-row', (els) =>
    els.map((r) => ({
      name: r.querySelector('.user-name').textContent,
      role: r.querySelector('.user-role').textContent,
      canDelete: !!r.querySelector('.btn-delete-user'),
    }))
  );

// A card's name and who registered it (its "Renombrar" button aside), or the notice.
const labs = (page) =>
  page.$$eval('#laboratorios-list > *', (els) =>
    els.map((e) =>
      e.classList.contains('lab-card')
        ? e.querySelector('.lab-name').textContent + e.querySelector('.lab-owner').textContent
        : e.textContent
    )
  );

async function openTab(account, role, tab) {
  const page = await openPage(browser, staffUrl(site, account, role), { viewport: { width: 500, height: 800 } });
  await page.click(tab);
  return page;
}

async function serverUsers() {
  const r = await srv.call('get_usuarios.php', { token: srv.admin.token });
  return r.body.usuarios.map((u) => u.username);
}

describe('users', () => {
  let page;
  before(async () => {
    page = await openTab(srv.admin, 'administrador', '#tab-users');
    await page.waitForSelector('#users-list .user-row');
  });
  after(() => page?.context().close());

  it('lists every account; one’s own row has no delete button', async () => {
    assert.deepEqual(await rows(page), [
      { name: srv.admin.username, role: 'ADMINISTRADOR', canDelete: false },
      { name: srv.moderator.username, role: 'MODERADOR', canDelete: true },
    ]);
    assert.equal(await page.$eval('#opt-admin', (o) => o.classList.contains('hidden')), false, 'administrators may create administrators');
  });

  const cases = [
    { what: 'a new moderator', name: 'ábaco', pass: 'clave-segura-1', role: 'moderador', toast: 'Usuario registrado', created: true },
    { what: 'the same name again', name: 'ábaco', pass: 'clave-segura-2', role: 'moderador', toast: 'Ese nombre de usuario ya existe.' },
    {
      what: 'the same name in capitals',
      name: 'Ábaco',
      pass: 'clave-segura-3',
      role: 'moderador',
      toast: 'Ese nombre de usuario ya existe.',
    },
    {
      what: 'a short password',
      name: 'corto',
      pass: '1234567',
      role: 'moderador',
      toast: 'La contraseña debe tener al menos 8 caracteres.',
    },
    {
      what: 'a new administrator',
      name: 'jefa',
      pass: 'clave-segura-4',
      role: 'administrador',
      toast: 'Usuario registrado',
      created: true,
    },
  ];
  for (const c of cases) {
    it(`create: ${c.what}`, async () => {
      const before = await serverUsers();
      await page.fill('#new-user-name', c.name);
      await page.fill('#new-user-pass', c.pass);
      await page.selectOption('#new-user-role', c.role);
      const from = (await toastLog(page)).length;
      await page.click('#user-form button[type=submit]');
      await waitForToasts(page, from, [c.toast]);
      if (c.created) {
        assert.deepEqual(await serverUsers(), [...before, c.name]);
        await waitUntil(async () => (await rows(page)).some((r) => r.name === c.name), { what: `${c.name} listed` });
        const row = (await rows(page)).find((r) => r.name === c.name);
        assert.deepEqual(row, { name: c.name, role: c.role.toUpperCase(), canDelete: true });
        assert.deepEqual([await page.inputValue('#new-user-name'), await page.inputValue('#new-user-pass')], ['', ''], 'the form is reset');
      } else {
        assert.deepEqual(await serverUsers(), before);
        assert.deepEqual(
          [await page.inputValue('#new-user-name'), await page.inputValue('#new-user-pass')],
          [c.name, c.pass],
          'a refusal keeps the input'
        );
      }
    });
  }

  it('delete: cancelling keeps the account, confirming removes it', async () => {
    const row = '#users-list .user-row:has(.user-name:text-is("ábaco")) .btn-delete-user';
    await page.click(row);
    assert.equal(await page.textContent('#confirm-title'), 'Eliminar Usuario');
    await page.click('#confirm-cancel-btn');
    assert.ok((await serverUsers()).includes('ábaco'));
    const from = (await toastLog(page)).length;
    await page.click(row);
    await page.click('#confirm-ok-btn');
    await waitForToasts(page, from, ['Usuario eliminado']);
    await waitUntil(async () => !(await rows(page)).some((r) => r.name === 'ábaco'), { what: 'ábaco gone' });
    assert.ok(!(await serverUsers()).includes('ábaco'));
  });

  it('the last administrator: after removing the other one, no row of an administrator can be deleted', async () => {
    const from = (await toastLog(page)).length;
    await page.click('#users-list .user-row:has(.user-name:text-is("jefa")) .btn-delete-user');
    await page.click('#confirm-ok-btn');
    await waitForToasts(page, from, ['Usuario eliminado']);
    await waitUntil(async () => !(await rows(page)).some((r) => r.name === 'jefa'), { what: 'jefa gone' });
    const admins = (await rows(page)).filter((r) => r.role === 'ADMINISTRADOR');
    assert.deepEqual(admins, [{ name: srv.admin.username, role: 'ADMINISTRADOR', canDelete: false }]);
    // And the server keeps the rule for any client that tries.
    const r = await srv.call('delete_usuario.php', { token: srv.admin.token, json: { user_id: String(srv.admin.id) } });
    assert.equal(r.body.success, false);
  });

  it('an account removed meanwhile elsewhere: the server’s refusal, and the list follows', async () => {
    const gone = await srv.createUser('efimera', 'moderador');
    await page.click('#tab-chat');
    await page.click('#tab-users');
    await waitUntil(async () => (await rows(page)).some((r) => r.name === 'efimera'), { what: 'efimera listed' });
    await srv.call('delete_usuario.php', { token: srv.admin.token, json: { user_id: String(gone.id) } });
    const from = (await toastLog(page)).length;
    await page.click('#users-list .user-row:has(.user-name:text-is("efimera")) .btn-delete-user');
    await page.click('#confirm-ok-btn');
    await waitForToasts(page, from, ['Usuario no encontrado.']);
    await waitUntil(async () => !(await rows(page)).some((r) => r.name === 'efimera'), { what: 'efimera gone from the list' });
  });
});

describe('laboratories', () => {
  let page;
  before(async () => {
    page = await openTab(srv.admin, 'administrador', '#tab-laboratorios');
    await page.waitForSelector('#laboratorios-list > *');
  });
  after(() => page?.context().close());

  async function create(name) {
    await page.fill('#new-lab-name', name);
    const from = (await toastLog(page)).length;
    await page.click('#lab-form button[type=submit]');
    return from;
  }

  it('starts with the empty-list notice', async () => {
    assert.deepEqual(await labs(page), ['No hay laboratorios registrados.']);
  });

  const cases = [
    { what: 'a new one', name: '  Ábaco  ', toast: 'Laboratorio creado', list: ['ÁbacoRegistrado por: admin'] },
    {
      what: 'the same name in other letter case',
      name: 'ábaco',
      toast: 'Ya existe un laboratorio con ese nombre.',
      list: ['ÁbacoRegistrado por: admin'],
    },
    {
      what: 'markup in the name stays text',
      name: '<img src=x onerror="window.__xss=1">Lab',
      toast: 'Laboratorio creado',
      list: ['ÁbacoRegistrado por: admin', '<img src=x onerror="window.__xss=1">LabRegistrado por: admin'],
    },
  ];
  for (const c of cases) {
    it(`create: ${c.what}`, async () => {
      const from = await create(c.name);
      await waitForToasts(page, from, [c.toast]);
      const want = JSON.stringify(c.list.slice().sort());
      await waitUntil(async () => JSON.stringify((await labs(page)).slice().sort()) === want, { what: `the list ${want}` });
      assert.equal(await page.inputValue('#new-lab-name'), c.toast === 'Laboratorio creado' ? '' : c.name);
    });
  }

  it('a blank name sends nothing', async () => {
    const sent = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().includes('laboratorios.php')) sent.push(r.url());
    });
    const from = await create('    ');
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(sent, []);
    assert.deepEqual(await toastsSince(page, from), []);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  });
});

describe('moderators', () => {
  it('get neither panel, and their tabs stay hidden', async () => {
    const page = await openPage(browser, staffUrl(site, srv.moderator, 'moderador'));
    await page.waitForSelector('#tab-management:not(.hidden)');
    await new Promise((r) => setTimeout(r, 500));
    assert.ok(await page.isHidden('#tab-users'));
    assert.ok(await page.isHidden('#tab-laboratorios'));
    assert.equal(await page.$$eval('#panel-users > *, #panel-laboratorios > *', (els) => els.length), 0);
    await page.context().close();
  });
});
