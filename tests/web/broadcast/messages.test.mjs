// Alerts and reminders in Chromium against the real orbia-server and relay:
// what a public workstation shows (literal text, held-back close button on
// the page clock, a second alert restarting it, reminders in the bar and
// viewer, expiry, an absurd reading time clamped), what the sender's own page
// does not show, the composer that uploads nothing before its checks pass,
// the "Alerta Global" tab, and the receipts the workstations report.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { connectClient, sleep } from '../../realtime/support.mjs';
import { IDENTITY, openPage, waitForToast } from '../session/page.mjs';
import { hostCalls, hostStandIn } from '../window-standin.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };
// A 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let srv;
let site;
let browser;
let sender; // the administrator's realtime connection
let pages = [];

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  browser = await launchBrowser();
  sender = await connectClient(srv.realtimeUrl, PAGE);
});

after(async () => {
  sender?.close();
  for (const p of pages)
    await p
      .context()
      .close()
      .catch(() => {});
  await browser?.close();
  await site?.close();
  await srv?.close();
});

// Each test starts with no other workstation on the relay.
async function closePages() {
  for (const p of pages)
    await p
      .context()
      .close()
      .catch(() => {});
  pages = [];
}

const ack = (event, payload) => new Promise((resolve) => sender.emit(event, { ...payload, token: srv.admin.token }, resolve));

function identity(user) {
  const id = crypto.randomUUID();
  const base = { ...IDENTITY, orbia_device_id: id, orbia_pc_id: id, orbia_posicion_pantalla: 'none' };
  if (!user) return base;
  const { token, ...record } = user.user;
  return { ...base, orbia_currentUser: JSON.stringify(record), orbia_session_token: token };
}

// A workstation page, bound on the relay (its device shows online).
async function workstation({ user = null, clock = false, init = [] } = {}) {
  const storage = identity(user);
  await srv.call('register_device.php', { form: { device_id: storage.orbia_device_id, nombre: 'Puesto', user_code: 'Puesto12345' } });
  const page = await openPage(browser, site.url(), { storage, clock, init });
  pages.push(page);
  page.deviceId = storage.orbia_device_id;
  await waitUntil(
    async () =>
      (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.some(
        (d) => d.device_id === page.deviceId && d.estado === 'online'
      ),
    { what: 'bound', timeoutMs: 15000 }
  );
  return page;
}

async function reminder(fields) {
  const r = await srv.call('crear_recordatorio.php', {
    token: srv.admin.token,
    json: { fecha_expiracion: new Date(Date.now() + 3600e3).toISOString(), duracion_pantalla: 0, ...fields },
  });
  assert.equal(r.status, 200, r.text);
  return r.body.recordatorio;
}

const shown = (page, id) => page.$eval(`#${id}`, (e) => !e.classList.contains('hidden'));
const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);
const myReceipts = async (clave) =>
  (await srv.call('get_recibos_mensajes.php', { token: srv.admin.token })).body.mensajes.find((m) => m.clave === clave);

describe('global alert', () => {
  it('shows its text literally, holds "Cerrar" for its seconds, and a second alert restarts the count', async () => {
    const page = await workstation({ clock: true });
    // Time in the page moves only when the test moves it.
    await page.clock.pauseAt(Date.now() + 1000);
    const literal = '<img src=x onerror="window.__pwned=1">\nSegunda línea';
    assert.equal((await ack('enviar_mensaje_global', { mensaje: literal, imagen_url: null, duracion_pantalla: 5 })).ok, true);
    await page.waitForSelector('#global-msg-modal:not(.hidden)');
    assert.equal(await text(page, 'global-msg-text'), literal);
    assert.equal(await page.$('#global-msg-text img'), null);
    const closeDisabled = () => page.$eval('#close-global-msg-btn', (b) => b.disabled);
    assert.equal(await closeDisabled(), true);
    assert.equal(await text(page, 'global-msg-timer'), '5s');
    await page.clock.runFor(3000);
    assert.equal(await text(page, 'global-msg-timer'), '2s');
    assert.equal(await closeDisabled(), true);

    assert.equal((await ack('enviar_mensaje_global', { mensaje: 'Otra alerta', imagen_url: null, duracion_pantalla: 4 })).ok, true);
    await page.waitForFunction(() => document.getElementById('global-msg-text').textContent === 'Otra alerta');
    assert.equal(await text(page, 'global-msg-timer'), '4s');
    await page.clock.runFor(3000);
    assert.equal(await closeDisabled(), true);
    await page.clock.runFor(1000);
    assert.equal(await closeDisabled(), false);
    assert.equal(await shown(page, 'global-msg-timer'), false);
    await page.click('#close-global-msg-btn');
    await page.clock.runFor(400);
    assert.equal(await shown(page, 'global-msg-modal'), false);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  it('an alert without a reading time can be closed at once; its receipt counts the workstation', async () => {
    const page = await workstation();
    const listening = new Promise((resolve) => sender.once('nuevo_mensaje_global', resolve));
    await ack('enviar_mensaje_global', { mensaje: 'Sin espera', imagen_url: null, duracion_pantalla: 'abc' });
    const alert = await listening;
    await page.waitForSelector('#global-msg-modal:not(.hidden)');
    assert.equal(await page.$eval('#close-global-msg-btn', (b) => b.disabled), false);
    await waitUntil(async () => (await myReceipts(`a:${alert.id}`))?.leidos >= 1, { what: 'the alert read', timeoutMs: 10000 });
  });
});

describe('reminders', () => {
  it('reach a public page (bar and enforced viewer), not the page of the one who made them; seen once per machine', async () => {
    await closePages();
    const publicPage = await workstation();
    const ownPage = await workstation({ user: srv.admin });
    const record = await reminder({ mensaje: 'Inventario <b>hoy</b>', duracion_pantalla: 3 });
    assert.equal((await ack('nuevo_recordatorio', { recordatorio: record })).ok, true);
    await publicPage.waitForSelector('#reminder-viewer-modal:not(.hidden)');
    assert.equal(await text(publicPage, 'reminder-count'), '1');
    assert.equal(await text(publicPage, 'reminder-viewer-text'), 'Inventario <b>hoy</b>');
    assert.equal(await text(publicPage, 'reminder-viewer-counter'), '(1/1)');
    assert.equal(await shown(publicPage, 'close-reminder-viewer-btn'), false);
    assert.match(await text(publicPage, 'reminder-viewer-countdown'), /^Podrás cerrarlo en [123] s$/);
    await publicPage.waitForSelector('#close-reminder-viewer-btn:not(.hidden)', { timeout: 6000 });
    await sleep(500);
    assert.equal(await shown(ownPage, 'reminder-viewer-modal'), false);
    assert.equal(await ownPage.$('#reminder-circle'), null);

    await waitUntil(async () => (await myReceipts(`r:${record.id}`))?.leidos === 1, { what: 'read receipt', timeoutMs: 10000 });
    // A restart of the same workstation that shows it again counts nothing more.
    await publicPage.reload();
    await publicPage.waitForSelector('#reminder-circle', { timeout: 15000 });
    await publicPage.click('#reminder-circle');
    await publicPage.waitForSelector('#reminder-viewer-modal:not(.hidden)');
    await sleep(1500);
    const row = await myReceipts(`r:${record.id}`);
    assert.equal(row.vistos, 1);
    assert.equal(row.leidos, 1);
    assert.equal(row.destinatarios, 2);
  });

  it('a reading time of 10⁹ seconds is held to an hour', async () => {
    const page = await workstation({ clock: true });
    await page.clock.pauseAt(Date.now() + 1000);
    await ack('nuevo_recordatorio', {
      recordatorio: {
        id: 987654,
        mensaje: 'Larguísimo',
        imagen_url: null,
        duracion_pantalla: 1e9,
        created_by: 424242,
        expiracion_timestamp: Date.now() + 3600e3,
        fecha_expiracion: new Date(Date.now() + 3600e3).toISOString(),
      },
    });
    await page.waitForSelector('#reminder-viewer-modal:not(.hidden)');
    assert.equal(await text(page, 'reminder-viewer-timer'), '3600');
  });

  it('an expired reminder leaves the bar and closes the viewer showing it', async () => {
    const page = await workstation({ clock: true });
    await page.clock.pauseAt(Date.now() + 1000);
    const record = await reminder({ mensaje: 'Pronto se va', fecha_expiracion: new Date(Date.now() + 15000).toISOString() });
    await ack('nuevo_recordatorio', { recordatorio: record });
    await page.waitForSelector('#reminder-viewer-modal:not(.hidden)');
    // Reminders of earlier tests that are still in force stay.
    const before = Number(await text(page, 'reminder-count'));
    await page.clock.runFor(31000);
    const after = await page.$eval('#active-reminders', (e) => e.querySelector('#reminder-count')?.textContent ?? '0');
    assert.equal(Number(after), before - 1);
    assert.equal(await shown(page, 'reminder-viewer-modal'), false);
  });
});

describe('in front of everything', () => {
  it('an alert and an arriving reminder ask the host once to rise above fullscreen windows, and let go once both are closed', async () => {
    await closePages();
    const page = await workstation({ init: [hostStandIn()] });
    const asked = async () => (await hostCalls(page, 'window.setAboveFullscreen')).map((c) => c.args[0]);
    assert.deepEqual(await asked(), []);
    await ack('enviar_mensaje_global', { mensaje: 'Primero', imagen_url: null, duracion_pantalla: 0 });
    await page.waitForSelector('#global-msg-modal:not(.hidden)');
    await waitUntil(async () => (await asked()).length === 1, { what: 'the host asked' });
    const record = await reminder({ mensaje: 'Después', duracion_pantalla: 0 });
    await ack('nuevo_recordatorio', { recordatorio: record });
    await page.waitForSelector('#reminder-viewer-modal:not(.hidden)');

    await page.click('#close-reminder-viewer-btn');
    await page.waitForSelector('#reminder-viewer-modal.hidden', { state: 'attached' });
    await sleep(300);
    assert.deepEqual(await asked(), [true], 'the alert still shows');
    await page.click('#close-global-msg-btn');
    await waitUntil(async () => (await asked()).length === 2, { what: 'the host let go' });
    assert.deepEqual(await asked(), [true, false]);
  });
});

describe('composer', () => {
  it('a reminder without expiry uploads nothing and keeps the text and the image', async () => {
    const page = await workstation({ user: srv.admin });
    await page.waitForSelector('#chat-form');
    await page.selectOption('#chat-msg-type', 'recordatorio');
    await page.setInputFiles('#chat-attach-input', { name: 'aviso.png', mimeType: 'image/png', buffer: PNG });
    await page.fill('#chat-input', 'Reunión general');
    await page.click('#chat-submit-btn');
    await waitForToast(page, 'Debes seleccionar una fecha de expiración');
    await sleep(500);
    assert.deepEqual(
      page.apiRequests.filter((r) => r.url().includes('upload_broadcast_image')),
      []
    );
    assert.equal(await page.inputValue('#chat-input'), 'Reunión general');
    assert.equal(await shown(page, 'chat-attach-indicator'), true);

    // With an expiry it goes out, uploads the image once, and its receipts show under the composer.
    const expiry = new Date(Date.now() + 2 * 3600e3);
    const local = new Date(expiry.getTime() - expiry.getTimezoneOffset() * 60000).toISOString().slice(0, 16);
    await page.fill('#recordatorio-expiration-date', local);
    await page.click('#chat-submit-btn');
    await waitForToast(page, 'Recordatorio creado exitosamente');
    assert.equal(page.apiRequests.filter((r) => r.url().includes('upload_broadcast_image')).length, 1);
    assert.equal(await page.inputValue('#chat-input'), '');
    await page.waitForSelector('#broadcast-receipts .receipt-count', { timeout: 15000 });
    assert.match(await page.$eval('#broadcast-receipts', (e) => e.textContent), /visto por \d+ de \d+ equipos/);
  });

  it('the "Alerta Global" tab sends its text as a global alert', async () => {
    const adminPage = await workstation({ user: srv.admin });
    const other = await workstation();
    await adminPage.click('#tab-broadcast');
    await adminPage.fill('#broadcast-message', 'Desde la pestaña');
    await adminPage.click('#btn-send-broadcast');
    await waitForToast(adminPage, 'Mensaje global enviado');
    await other.waitForSelector('#global-msg-modal:not(.hidden)');
    assert.equal(await text(other, 'global-msg-text'), 'Desde la pestaña');
    assert.equal(await adminPage.inputValue('#broadcast-message'), '');
  });
});
