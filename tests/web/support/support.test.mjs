// The support dialog (anyone, from the menu), the administrators' tickets
// list, and the installable-app offer, in Chromium against the real
// orbia-server.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { image } from '../../server/fixtures.mjs';
import { hostStandIn } from '../window-standin.mjs';
import { IDENTITY, openPage, toastLog, waitForToast } from '../session/page.mjs';
import { ENTRY, loginAs, screenshot } from '../admin/panels.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const LIMIT = 5242880;

let srv;
let site;
let browser;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: ENTRY }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

// A real JPEG padded with zeros after its end to exactly `size` bytes.
function jpegOfSize(size) {
  const jpeg = image('jpeg', 64, 48);
  return Buffer.concat([jpeg, Buffer.alloc(size - jpeg.length, 0)]);
}

const tickets = async () => (await srv.call('get_soportes.php', { token: srv.admin.token })).body.data;

async function openSupport(page) {
  await page.click('#settings-btn');
  await page.click('#soporte-menu-btn');
  await page.waitForSelector('#soporte-modal:not(.hidden)');
}

async function fileTicket(page, { nombre, descripcion, foto }) {
  await openSupport(page);
  await page.fill('#soporte-nombre', nombre);
  await page.fill('#soporte-desc', descripcion);
  if (foto) await page.setInputFiles('#soporte-foto', { name: 'captura.jpg', mimeType: 'image/jpeg', buffer: foto });
  await page.click('#soporte-submit');
}

const createRequests = (page) => page.apiRequests.filter((r) => r.url().endsWith('/create_soporte.php'));

describe('support dialog', () => {
  it('files a ticket without a photo: no foto field, toast, dialog closed and emptied', async () => {
    const page = await openPage(browser, site.url());
    await openSupport(page);
    assert.equal(await page.textContent('#soporte-modal h3'), 'Soporte Técnico');
    await screenshot(page, 'support-dialog');
    await page.click('#close-soporte-modal-btn');
    await fileTicket(page, { nombre: 'Puesto 4', descripcion: 'La pantalla\nparpadea' });
    await waitForToast(page, 'Ticket de soporte enviado correctamente.');
    assert.ok(await page.isHidden('#soporte-modal'));
    const [request] = createRequests(page);
    assert.ok(!/name="foto"/.test(request.postData() ?? ''), 'no foto part');
    const stored = (await tickets()).find((t) => t.nombre === 'Puesto 4');
    assert.match(stored.descripcion, /^La pantalla\r?\nparpadea$/, 'form posts send line breaks as CRLF');
    assert.equal(stored.foto_url, '');
    await openSupport(page);
    assert.equal(await page.inputValue('#soporte-nombre'), '', 'the form was reset');
    await page.context().close();
  });

  for (const [size, accepted] of [
    [LIMIT, true],
    [LIMIT + 1, false],
  ]) {
    it(`a photo of ${size} bytes is ${accepted ? 'sent' : 'refused before anything is sent'}`, async () => {
      const page = await openPage(browser, site.url());
      const nombre = `Foto ${size}`;
      await fileTicket(page, { nombre, descripcion: 'Adjunto captura', foto: jpegOfSize(size) });
      if (accepted) {
        await waitForToast(page, 'Ticket de soporte enviado correctamente.');
        const stored = (await tickets()).find((t) => t.nombre === nombre);
        assert.match(stored.foto_url, /^http:\/\/127\.0\.0\.1:\d+\//);
      } else {
        await waitForToast(page, 'La imagen no debe pesar más de 5MB.');
        await page.waitForTimeout(300);
        assert.deepEqual(createRequests(page), []);
        assert.ok(await page.isVisible('#soporte-modal'), 'the dialog stays with its input');
        assert.equal(await page.inputValue('#soporte-nombre'), nombre);
        assert.ok(!(await tickets()).some((t) => t.nombre === nombre));
      }
      await page.context().close();
    });
  }

  it("a refusal shows the server's text; no server shows the connection text", async () => {
    const page = await openPage(browser, site.url());
    // Not a picture: the server refuses it.
    await fileTicket(page, { nombre: 'Mala foto', descripcion: 'x', foto: Buffer.from('no soy una imagen') });
    await waitForToast(page, 'El archivo no es una imagen válida (se aceptan JPG, PNG, WebP o GIF).');
    assert.ok(await page.isVisible('#soporte-modal'));
    await page.route('**/create_soporte.php', (route) => route.abort('connectionrefused'));
    await page.setInputFiles('#soporte-foto', []);
    await page.click('#soporte-submit');
    await waitUntil(async () => (await toastLog(page)).some((t) => t.startsWith('Error de conexión: ')), { what: 'the connection text' });
    await page.context().close();
  });
});

describe('tickets list', () => {
  it('cards as text, the photo opened through the host, "Marcar como Resuelto", and a new ticket while the list shows', async () => {
    await srv.call('create_soporte.php', {
      form: { nombre: 'Con foto', descripcion: 'Mira', foto: { data: image('png'), type: 'image/png', name: 'f.png' } },
    });
    await srv.call('create_soporte.php', {
      form: { nombre: '<b>Ana</b>', descripcion: 'Línea 1\n<img src=x onerror="window.__pwned=1">' },
    });
    // With a host the first start asks for the dock side: answered already.
    const page = await openPage(browser, site.url(), {
      init: [hostStandIn()],
      storage: { ...IDENTITY, orbia_posicion_pantalla: 'none' },
    });
    await loginAs(page, srv.admin);
    await page.click('#tab-soporte');
    await page.waitForSelector('#soportes-list .ticket-card');
    const view = await page.$$eval('#soportes-list .ticket-card', (cs) =>
      cs.map((c) => ({
        id: Number(c.dataset.id),
        from: c.querySelector('.ticket-from').textContent,
        state: c.querySelector('.ticket-state').textContent,
        date: c.querySelector('.ticket-date').textContent,
        desc: c.querySelector('.ticket-desc').textContent,
        photo: c.querySelector('.ticket-photo')?.getAttribute('src') ?? null,
        button: !!c.querySelector('.ticket-resolve'),
      }))
    );
    const stored = await tickets();
    assert.deepEqual(
      view.map((v) => v.id),
      stored.map((t) => t.id),
      "the server's order"
    );
    const ana = view.find((v) => v.from === 'De: <b>Ana</b>');
    assert.equal(ana.desc, stored.find((t) => t.id === ana.id).descripcion);
    assert.match(ana.desc, /^Línea 1\r?\n<img src=x onerror="window.__pwned=1">$/);
    assert.equal(ana.state, 'NUEVO');
    assert.match(ana.date, /^Fecha: \d\d\/\d\d\/\d{4} \d\d:\d\d$/);
    assert.equal(await page.$$eval('#soportes-list .ticket-desc *, #soportes-list .ticket-from *', (els) => els.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const withPhoto = view.find((v) => v.photo !== null);
    assert.equal(withPhoto.photo, stored.find((t) => t.id === withPhoto.id).foto_url);
    await screenshot(page, 'tickets-list');

    await page.click(`#soportes-list .ticket-card[data-id="${withPhoto.id}"] .ticket-photo`);
    await waitUntil(() => page.evaluate(() => window.hostCalls.some((c) => c.name === 'shell.open')), { what: 'shell.open' });
    assert.deepEqual(
      (await page.evaluate(() => window.hostCalls)).filter((c) => c.name === 'shell.open').map((c) => c.args[0]),
      [withPhoto.photo]
    );

    // Declined: nothing is sent.
    const anaCard = `#soportes-list .ticket-card[data-id="${ana.id}"]`;
    page.once('dialog', (d) => d.dismiss());
    await page.click(`${anaCard} .ticket-resolve`);
    await page.waitForTimeout(300);
    assert.deepEqual(
      page.apiRequests.filter((r) => r.url().endsWith('/update_soporte.php')),
      []
    );
    let asked = null;
    page.once('dialog', (d) => {
      asked = d.message();
      d.accept();
    });
    await page.click(`${anaCard} .ticket-resolve`);
    await waitForToast(page, 'Ticket resuelto');
    assert.equal(asked, '¿Marcar este ticket como resuelto?');
    const [update] = page.apiRequests.filter((r) => r.url().endsWith('/update_soporte.php'));
    assert.equal(update.postData(), `id=${ana.id}&estado=resuelto`);
    await waitUntil(
      () => page.$eval(anaCard, (c) => c.querySelector('.ticket-state').textContent === 'RESUELTO' && !c.querySelector('.ticket-resolve')),
      { what: 'the solved card without its button' }
    );

    await fileTicket(page, { nombre: 'Desde el panel', descripcion: 'Nuevo' });
    await waitForToast(page, 'Ticket de soporte enviado correctamente.');
    await waitUntil(() => page.$$eval('#soportes-list .ticket-from', (els) => els.some((e) => e.textContent === 'De: Desde el panel')), {
      what: 'the list reloaded',
    });
    await page.context().close();
  });
});

describe('installable app', () => {
  it('registers a service worker from an http origin and keeps the install offer for the menu', async () => {
    const page = await openPage(browser, site.url());
    const script = await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.ready;
      return registration.active.scriptURL;
    });
    assert.equal(script, site.url('/sw.js'));
    const containerHidden = () => page.$eval('#pwa-install-container', (e) => e.classList.contains('hidden'));
    assert.equal(await containerHidden(), true);
    // The browser's offer, as Chromium raises it when the page is installable.
    await page.evaluate(() => {
      const offer = new Event('beforeinstallprompt', { cancelable: true });
      window.offerPrompted = 0;
      offer.prompt = () => {
        window.offerPrompted += 1;
        return Promise.resolve();
      };
      offer.userChoice = Promise.resolve({ outcome: 'accepted' });
      window.offerCancelled = !window.dispatchEvent(offer);
    });
    assert.equal(await page.evaluate(() => window.offerCancelled), true, "the browser's own banner is held back");
    assert.equal(await containerHidden(), false);
    const logged = page.waitForEvent('console', (m) => m.text().startsWith('User response to the install prompt: '));
    await page.click('#settings-btn');
    await page.click('#install-app-btn');
    assert.equal((await logged).text(), 'User response to the install prompt: accepted');
    assert.equal(await page.evaluate(() => window.offerPrompted), 1);
    assert.equal(await containerHidden(), true);
    await page.context().close();
  });
});
