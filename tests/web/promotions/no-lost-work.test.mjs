// Work in the editor survives what happens around it, in Chromium against
// the real orbia-server: a session revoked while editing asks for the
// password again and then stores the edit with its picture; two editors of
// one promotion meet a conflict instead of overwriting each other; pictures
// the page cannot use are refused when chosen, and a promotion whose only
// picture was refused is not created without it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { promotions } from '../feed/api.mjs';
import { settledScreenshot } from '../admin/panels.mjs';
import { chooseFiles, cropChoice, jpeg, openEdit, openNew, openStaffPage, savesSince, submitAndClose, waitForToast } from './page.mjs';

let srv;
let site;
let browser;
let api;
let picture;

before(async () => {
  srv = await startServer();
  api = promotions(srv);
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, entry: 'tests/web/promotions/entry.js' }));
  browser = await launchBrowser();
  picture = await jpeg(browser, 320, 200, [['#10b981', 0, 0, 320, 200]]);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

const stored = async (id) => (await srv.call('promociones.php', { query: { id, _t: Date.now() } })).body.promociones[0];
const shown = (page, id) =>
  page.evaluate((i) => {
    const e = document.getElementById(i);
    return !!e && !e.classList.contains('hidden');
  }, id);
// The widget's size: these dialogs open over the editor in it.
const SMALL = { viewport: { width: 330, height: 580 } };
const pageToken = (page) => page.evaluate(() => localStorage.getItem('orbia_session_token'));

describe('a session revoked while editing', () => {
  let page;
  before(async () => {
    page = await openStaffPage(browser, site.url(), srv.moderator, SMALL);
  });
  after(() => page?.context().close());

  it('asks for the password in place, then stores the edit and its queued picture', async () => {
    const promo = await api.create({ titulo: 'Antes', mensaje: 'Mensaje de antes' });
    await openEdit(page, promo.id);
    await page.fill('#promo-title-input', 'Editado tras expirar');
    await page.fill('#promo-msg-input', 'Mensaje nuevo');
    await chooseFiles(page, [{ name: 'foto.jpg', mimeType: 'image/jpeg', buffer: picture }]);
    await cropChoice(page, 'foto.jpg', 'cropper-full-btn');

    // The session ends on the server while the form is open.
    const revoked = await srv.call('logout.php', { token: await pageToken(page), json: {} });
    assert.equal(revoked.body.success, true);

    const saves = page.saves.length;
    await page.click('#promo-submit-btn');
    await page.waitForSelector('#relogin-modal:not(.hidden)');
    assert.match(await page.textContent('#relogin-modal'), new RegExp(`contraseña de ${srv.moderator.username}`));
    await settledScreenshot(page, 'relogin-330');
    assert.equal(await shown(page, 'promo-modal'), true, 'the editor stays open behind the dialog');
    assert.equal(await page.inputValue('#promo-title-input'), 'Editado tras expirar');

    // A wrong password is told in the dialog, which stays.
    await page.fill('#relogin-password', 'no-es-esta');
    await page.click('#relogin-modal-ok');
    await page.waitForSelector('#relogin-error:not(.hidden)');
    assert.match(await page.textContent('#relogin-error'), /incorrectos?/);
    assert.equal(await shown(page, 'relogin-modal'), true);

    const before = await page.evaluate(() => window.promoChanged.length);
    await page.fill('#relogin-password', srv.moderator.password);
    await page.click('#relogin-modal-ok');
    await page.waitForFunction(
      (n) => window.promoChanged.length > n && document.getElementById('promo-modal').classList.contains('hidden'),
      before,
      { timeout: 30000 }
    );
    assert.equal(await shown(page, 'relogin-modal'), false);

    const record = await stored(promo.id);
    assert.equal(record.titulo, 'Editado tras expirar');
    assert.equal(record.mensaje, 'Mensaje nuevo');
    assert.ok(record.imagen_webp, 'the queued picture was sent with the save');
    const sent = await savesSince(page, saves);
    assert.equal(sent.length, 2, 'the refused save and the one sent again');
    assert.ok(sent.every((s) => s.parts.some(([k, v]) => k === 'imagen' && v.size === picture.length)));
    // Still the same session on the page, under its new token.
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('orbia_currentUser')).username), srv.moderator.username);
    const fresh = await pageToken(page);
    assert.equal((await srv.call('laboratorios.php', { token: fresh, query: { action: 'list' } })).status, 200);
  });

  it('giving up ends the session as before', async () => {
    const promo = await api.create({ titulo: 'Otra' });
    await openEdit(page, promo.id);
    await page.fill('#promo-title-input', 'No se guarda');
    await srv.call('logout.php', { token: await pageToken(page), json: {} });
    await page.click('#promo-submit-btn');
    await page.waitForSelector('#relogin-modal:not(.hidden)');
    await page.click('#relogin-modal-cancel');
    await waitUntil(async () => (await pageToken(page)) === null, { what: 'the session ended' });
    assert.equal((await stored(promo.id)).titulo, 'Otra');
    await waitForToast(page, 'Tu sesión no es válida o expiró. Inicia sesión de nuevo.');
  });
});

describe('two editors of one promotion', () => {
  let pageA;
  let pageB;
  before(async () => {
    pageA = await openStaffPage(browser, site.url(), srv.admin);
    pageB = await openStaffPage(browser, site.url(), srv.moderator, SMALL);
  });
  after(async () => {
    await pageA?.context().close();
    await pageB?.context().close();
  });

  const feedTitle = (page, id) => page.evaluate((i) => window.orbiaPromos.activeTitles()[i], String(id));

  const cases = [
    {
      choice: 'reload',
      check: async (promo) => {
        // B's form now shows A's edit; nothing of B's was stored.
        await pageB.waitForFunction(() => document.getElementById('promo-title-input').value === 'Título de A');
        assert.equal(await pageB.inputValue('#promo-url-externa'), 'https://a.example/oferta');
        assert.equal(await pageB.inputValue('#promo-msg-input'), 'Mensaje original');
        assert.equal(await shown(pageB, 'promo-modal'), true, 'the editor stays open on the stored record');
        const record = await stored(promo.id);
        assert.deepEqual(
          [record.titulo, record.url_externa, record.mensaje],
          ['Título de A', 'https://a.example/oferta', 'Mensaje original']
        );
        // Saved again from the reloaded form, it is B's on top of A's.
        await pageB.fill('#promo-msg-input', 'Mensaje de B');
        await submitAndClose(pageB);
        const after = await stored(promo.id);
        assert.deepEqual([after.titulo, after.url_externa, after.mensaje], ['Título de A', 'https://a.example/oferta', 'Mensaje de B']);
      },
    },
    {
      choice: 'overwrite',
      check: async (promo) => {
        await pageB.waitForFunction(() => document.getElementById('promo-modal').classList.contains('hidden'), null, { timeout: 30000 });
        const record = await stored(promo.id);
        assert.deepEqual([record.titulo, record.url_externa, record.mensaje], ['Original', '', 'Mensaje de B']);
      },
    },
  ];
  for (const c of cases) {
    it(`A saves, B's stale save meets the conflict dialog; "${c.choice}"`, async () => {
      const promo = await api.create({ titulo: 'Original', mensaje: 'Mensaje original' });
      await openEdit(pageB, promo.id);
      await openEdit(pageA, promo.id);
      await pageA.fill('#promo-title-input', 'Título de A');
      await pageA.click('#tab-src-url');
      await pageA.fill('#promo-url-externa', 'https://a.example/oferta');
      await submitAndClose(pageA);

      await pageB.fill('#promo-msg-input', 'Mensaje de B');
      await pageB.click('#promo-submit-btn');
      await pageB.waitForSelector('#conflict-modal:not(.hidden)');
      assert.match(await pageB.textContent('#conflict-modal'), /Otra persona guardó cambios en esta promoción/);
      await settledScreenshot(pageB, 'conflict-330');
      assert.equal((await stored(promo.id)).mensaje, 'Mensaje original', 'nothing of B is stored before the choice');
      await pageB.click(`#conflict-modal-${c.choice}`);
      await c.check(promo);
      // Every save leaves the list on what is stored.
      const want = (await stored(promo.id)).titulo;
      await waitUntil(async () => (await feedTitle(pageB, promo.id)) === want, { what: `B's list shows ${want}` });
    });
  }

  it('cancel keeps B editing with its own text', async () => {
    const promo = await api.create({ titulo: 'Base', mensaje: 'm' });
    await openEdit(pageB, promo.id);
    await api.edit(promo, { titulo: 'Por la API' });
    await pageB.fill('#promo-msg-input', 'Sigo editando');
    await pageB.click('#promo-submit-btn');
    await pageB.waitForSelector('#conflict-modal:not(.hidden)');
    await pageB.click('#conflict-modal-cancel');
    assert.equal(await pageB.inputValue('#promo-msg-input'), 'Sigo editando');
    assert.equal(await shown(pageB, 'promo-modal'), true);
    assert.equal((await stored(promo.id)).titulo, 'Por la API');
  });
});

describe('pictures checked when chosen', () => {
  let page;
  before(async () => {
    page = await openStaffPage(browser, site.url(), srv.moderator);
  });
  after(() => page?.context().close());

  const alertText = () => page.textContent('#custom-alert-msg');
  const cases = [
    {
      what: 'a text file renamed .jpg',
      file: () => ({ name: 'notas.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('Esto no es una imagen, es un texto.\n') }),
      alert: 'No se puede usar esta imagen:\n• notas.jpg no es una imagen (se aceptan JPG, PNG, WebP o GIF).',
    },
    {
      what: 'a JPEG cut short',
      file: () => ({ name: 'cortada.jpg', mimeType: 'image/jpeg', buffer: picture.subarray(0, 120) }),
      alert: 'No se puede usar esta imagen:\n• cortada.jpg está dañada o incompleta y no se puede abrir.',
    },
  ];
  for (const c of cases) {
    it(`${c.what}: refused at once, no crop tool, and no promotion created without asking`, async () => {
      await api.removeAll();
      await openNew(page);
      await page.fill('#promo-title-input', `Con ${c.what}`);
      const saves = page.saves.length;
      await chooseFiles(page, [c.file()]);
      await page.waitForSelector('#custom-alert-modal:not(.hidden)');
      assert.equal(await alertText(), c.alert);
      assert.equal(await shown(page, 'cropper-modal'), false, 'the crop tool never opens on it');
      await page.click('#custom-alert-ok-btn');

      await page.click('#promo-submit-btn');
      await page.waitForSelector('#confirm-modal:not(.hidden)');
      assert.match(await page.textContent('#confirm-msg'), /¿Crear la promoción sin imagen\?/);
      await page.click('#confirm-cancel-btn');
      assert.equal(page.saves.length, saves, 'nothing was sent');
      assert.deepEqual(await api.list(), []);
      assert.equal(await shown(page, 'promo-modal'), true);

      // Said yes to, it is created without a picture.
      await page.click('#promo-submit-btn');
      await page.waitForSelector('#confirm-modal:not(.hidden)');
      await submitConfirmed(page);
      const [record] = await api.list();
      assert.deepEqual([record.titulo, record.imagen_webp], [`Con ${c.what}`, null]);
    });
  }

  it('editing: a refused picture asks before saving the other changes, and the stored picture stays', async () => {
    const promo = await api.create({ titulo: 'Con foto' }, picture);
    await openEdit(page, promo.id);
    await page.fill('#promo-msg-input', 'Mensaje cambiado');
    await chooseFiles(page, [cases[0].file()]);
    await page.waitForSelector('#custom-alert-modal:not(.hidden)');
    await page.click('#custom-alert-ok-btn');
    await page.click('#promo-submit-btn');
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    assert.match(await page.textContent('#confirm-msg'), /¿Guardar los demás cambios sin cambiar la imagen\?/);
    await submitConfirmed(page);
    const record = await stored(promo.id);
    assert.equal(record.mensaje, 'Mensaje cambiado');
    assert.equal(record.imagen_webp, promo.imagen_webp);
  });

  it('a good picture chosen after a refused one is saved without a question', async () => {
    await openNew(page);
    await page.fill('#promo-title-input', 'Segunda elección');
    await chooseFiles(page, [cases[0].file()]);
    await page.waitForSelector('#custom-alert-modal:not(.hidden)');
    await page.click('#custom-alert-ok-btn');
    await chooseFiles(page, [{ name: 'buena.jpg', mimeType: 'image/jpeg', buffer: picture }]);
    await cropChoice(page, 'buena.jpg', 'cropper-full-btn');
    const record = await submitAndClose(page);
    assert.ok(record.imagen_webp);
  });
});

describe('a refused choice after a good one', () => {
  it('keeps the picture already queued, which is then saved', async () => {
    const page = await openStaffPage(browser, site.url(), srv.moderator);
    await api.removeAll();
    await openNew(page);
    await page.fill('#promo-title-input', 'Conserva la buena');
    await chooseFiles(page, [{ name: 'buena.jpg', mimeType: 'image/jpeg', buffer: picture }]);
    await cropChoice(page, 'buena.jpg', 'cropper-full-btn');
    await chooseFiles(page, [{ name: 'notas.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('texto') }]);
    await page.waitForSelector('#custom-alert-modal:not(.hidden)');
    await page.click('#custom-alert-ok-btn');
    assert.equal(await page.textContent('#promo-queue-info'), 'Imagen 1 de 1: buena.jpg · tamaño original');
    const record = await submitAndClose(page);
    assert.ok(record.imagen_webp, 'saved with the picture queued first, without a question');
    await page.context().close();
  });
});

async function submitConfirmed(page) {
  const before = await page.evaluate(() => window.promoChanged.length);
  await page.click('#confirm-ok-btn');
  await page.waitForFunction((n) => window.promoChanged.length > n, before, { timeout: 30000 });
}
