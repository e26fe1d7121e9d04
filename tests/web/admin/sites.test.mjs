// Sites and targets in Chromium against the real orbia-server and its relay:
// an administrator creates sites in "Máquinas", puts several machines in one
// at once, filters the list by site, sends a command to a site and to the
// machines chosen in the list, targets a promotion from the editor and an
// alert from the composer; workstation pages (and Node socket.io clients as
// further workstations) receive and show only what targets them.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { collect, connectClient } from '../../realtime/support.mjs';
import { IDENTITY, openPage, toastLog, waitForToast } from '../session/page.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { history } from '../feed/page.mjs';
import { promotionsOf, settledScreenshot } from './panels.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };
const NARROW = { width: 330, height: 580 };
const WIDE = { width: 1280, height: 800 };

let srv;
let site;
let browser;
const sockets = [];
const machines = {};
// Devices for the workstation pages: one at Zona 10, one up north.
const screens = {};

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  browser = await launchBrowser();
  // Two machines at the counters of Zona 10, one up north; all online.
  for (const [key, nombre] of [
    ['a', 'Caja Zona 10 A'],
    ['b', 'Caja Zona 10 B'],
    ['c', 'Caja Norte'],
  ]) {
    machines[key] = await machine(nombre);
  }
});

after(async () => {
  for (const s of sockets) s.close();
  await browser?.close();
  await site?.close();
  await srv?.close();
});

async function machine(nombre) {
  const id = crypto.randomUUID();
  await srv.call('register_device.php', { form: { device_id: id, nombre, user_code: 'null' } });
  const s = await connectClient(srv.realtimeUrl, PAGE);
  sockets.push(s);
  const m = { id, nombre, commands: collect(s, 'ejecutar_comando', { answer: { ok: true } }), alerts: collect(s, 'nuevo_mensaje_global') };
  await new Promise((r) => s.emit('registrar_dispositivo', { device_id: id, device_name: nombre, user_code: null }, r));
  return m;
}

function staffStorage(user) {
  const id = crypto.randomUUID();
  const { token, ...record } = user.user;
  return {
    ...IDENTITY,
    orbia_device_id: id,
    orbia_pc_id: id,
    orbia_posicion_pantalla: 'none',
    orbia_currentUser: JSON.stringify(record),
    orbia_session_token: token,
  };
}

async function devicesPanel(viewport = NARROW) {
  const page = await openPage(browser, site.url(), { storage: staffStorage(srv.admin), viewport });
  await page.click('#tab-dispositivos');
  await page.waitForSelector('#dispositivos-list .device-card');
  return page;
}

// A workstation page of the fleet: registered as `deviceId`, nobody logged in.
const workstation = (deviceId, viewport = NARROW) =>
  openPage(browser, site.url(), {
    viewport,
    storage: { ...IDENTITY, orbia_device_id: deviceId, orbia_pc_id: deviceId, orbia_posicion_pantalla: 'none' },
  });

const card = (id) => `#dispositivos-list .device-card[data-device-id="${id}"]`;
const visibleCards = (page) => page.$$eval('#dispositivos-list .device-card', (cards) => cards.map((c) => c.dataset.deviceId));
const siteOf = (page, id) => page.textContent(`${card(id)} .device-site`);
const siteId = async (nombre) => (await srv.call('sedes.php', { token: srv.admin.token })).body.sedes.find((s) => s.nombre === nombre)?.id;

async function answerPassword(page, title) {
  await page.waitForFunction((t) => document.querySelector('.swal2-popup.swal2-show .swal2-title')?.textContent === t, title);
  await page.fill('.swal2-popup.swal2-show .swal2-input', srv.exitPassword);
  await page.click('.swal2-popup.swal2-show .swal2-confirm');
}

// A screenshot of what the user sees once the toasts are gone, from the top of the panel.
async function panelShot(page, name) {
  await page.waitForFunction(() => document.querySelectorAll('#toast-container .toast').length === 0, null, { timeout: 20000 });
  await page.evaluate(() => document.getElementById('panel-dispositivos')?.scrollTo(0, 0));
  await settledScreenshot(page, name);
}

async function addSite(page, nombre) {
  await page.fill('#sede-nombre', nombre);
  await page.click('#sede-form button[type="submit"]');
}

describe('sites in the devices panel', () => {
  it('creates sites, refuses a repeated name, assigns two machines at once and filters by site', async () => {
    const page = await devicesPanel();
    await page.click('#sedes-panel summary');
    await addSite(page, 'Sucursal Zona 10');
    await waitForToast(page, 'Sede creada');
    await waitUntil(async () => (await page.$$('#sedes-list .site-row')).length === 1, { what: 'the new site row' });
    const toastsBefore = (await toastLog(page)).length;
    await addSite(page, 'SUCURSAL ZONA 10');
    await waitForToast(page, 'La sede ya existe.');
    assert.equal(await page.inputValue('#sede-nombre'), 'SUCURSAL ZONA 10', 'a refused name stays in the field');
    assert.ok((await toastLog(page)).length > toastsBefore);
    await page.fill('#sede-nombre', '');
    await addSite(page, 'Sucursal Norte');
    await waitForToast(page, 'Sede creada');
    await waitUntil(async () => (await page.$$('#sedes-list .site-row')).length === 2, { what: 'two site rows' });

    await page.check(`${card(machines.a.id)} .device-select`);
    await page.check(`${card(machines.b.id)} .device-select`);
    assert.equal(await page.textContent('#seleccion-count'), '2 seleccionadas');
    await page.selectOption('#asignar-sede-select', { label: 'Sucursal Zona 10' });
    await page.click('#btn-asignar-sede');
    await waitForToast(page, '2 equipos asignados a la sede.');
    await waitUntil(
      async () =>
        (await siteOf(page, machines.a.id)) === 'Sede: Sucursal Zona 10' &&
        (await siteOf(page, machines.b.id)) === 'Sede: Sucursal Zona 10',
      { what: 'the site on both cards' }
    );
    assert.equal(await siteOf(page, machines.c.id), 'Sin sede');
    assert.equal(await page.isHidden('#dispositivos-seleccion'), true, 'the selection is cleared once assigned');
    assert.match(await page.textContent('#sedes-list .site-row:has-text("Sucursal Zona 10")'), /2 equipos/);

    await page.check(`${card(machines.c.id)} .device-select`);
    // Nothing is assigned before a site is chosen.
    await page.click('#btn-asignar-sede');
    await waitForToast(page, 'Elige la sede a la que van.');
    await page.selectOption('#asignar-sede-select', { label: 'Sucursal Norte' });
    await page.click('#btn-asignar-sede');
    await waitForToast(page, 'Equipo asignado a la sede.');

    const zona10 = String(await siteId('Sucursal Zona 10'));
    await page.selectOption('#filter-sede-dispositivos', zona10);
    await waitUntil(
      async () => JSON.stringify((await visibleCards(page)).sort()) === JSON.stringify([machines.a.id, machines.b.id].sort()),
      { what: 'only Zona 10 listed' }
    );
    // "Todas las visibles" picks what the filter shows, nothing else.
    await page.click(`${card(machines.a.id)} .device-select`);
    await page.click('#btn-seleccionar-visibles');
    assert.equal(await page.textContent('#seleccion-count'), '2 seleccionadas');
    await page.click(`${card(machines.a.id)} .device-select`);
    await panelShot(page, 'sites-devices-330');
    await page.click('#btn-quitar-seleccion');
    await page.selectOption('#filter-sede-dispositivos', 'ninguna');
    await waitUntil(async () => !(await visibleCards(page)).some((id) => Object.values(machines).some((m) => m.id === id)), {
      what: 'no assigned machine under "Sin sede"',
    });
    await page.close();
  });

  it('shows the sites panel on a wide screen', async () => {
    const page = await devicesPanel(WIDE);
    await page.click('#sedes-panel summary');
    await page.check(`${card(machines.a.id)} .device-select`);
    await waitUntil(async () => (await page.$$('#sedes-list .site-row')).length === 2, { what: 'the site rows' });
    await panelShot(page, 'sites-devices-1280');
    await page.close();
  });

  it('sends a command to one site, and another to the machines chosen in the list', async () => {
    const page = await devicesPanel();
    await page.selectOption('#comando-destino-modo', 'sedes');
    await page.check('#comando-destino .target-sites label:has-text("Sucursal Zona 10") input');
    assert.equal(await page.textContent('#comando-destino .target-reach'), 'Llegará a 2 equipos.');
    assert.equal(await page.textContent('[data-global-command="relaunch"]'), 'Reiniciar');
    await page.click('[data-global-command="relaunch"]');
    await answerPassword(page, 'Comando a varias máquinas');
    await waitForToast(page, 'Comando enviado a 2 equipos conectados');
    await waitUntil(() => machines.a.commands.length === 1 && machines.b.commands.length === 1, { what: 'the site command' });
    assert.deepEqual(machines.a.commands, [{ comando: 'relaunch' }]);

    await page.check(`${card(machines.c.id)} .device-select`);
    await page.click('#dispositivos-seleccion [data-selection-command="exit"]');
    await answerPassword(page, 'Comando a varias máquinas');
    await waitForToast(page, 'Comando enviado a 1 equipo conectado');
    await waitUntil(() => machines.c.commands.length === 1, { what: 'the chosen machine' });
    // Each machine got exactly its own command: the north one no restart.
    assert.deepEqual(machines.c.commands, [{ comando: 'exit' }]);
    assert.equal(machines.a.commands.length, 1);
    await page.close();
  });
});

describe('targets of promotions and alerts', () => {
  before(async () => {
    for (const [key, nombre, sede] of [
      ['zona', 'Pantalla Zona 10', 'Sucursal Zona 10'],
      ['norte', 'Pantalla Norte', 'Sucursal Norte'],
    ]) {
      const id = crypto.randomUUID();
      await srv.call('register_device.php', { form: { device_id: id, nombre, user_code: 'null' } });
      const r = await srv.call('asignar_sede.php', {
        token: srv.admin.token,
        form: { device_ids: JSON.stringify([id]), sede_id: String(await siteId(sede)) },
      });
      assert.equal(r.body?.success, true, r.text);
      screens[key] = id;
    }
  });

  it('a promotion targeted in the editor shows only at the site; every promotion lists for staff', async () => {
    const api = promotionsOf(srv, srv.admin);
    await api.create({ titulo: 'Para todos', intervalo: '1' });
    await api.create({ titulo: 'Solo Caja Norte', intervalo: '1', destino: JSON.stringify({ equipos: [screens.norte] }) });

    const page = await devicesPanel();
    await page.click('#tab-management');
    await page.click('#btn-show-promo-form');
    await page.waitForSelector('#promo-modal:not(.hidden)');
    await page.fill('#promo-title-input', 'Solo Zona 10');
    await page.fill('#promo-interval-input', '1');
    await page.selectOption('#promo-destino-modo', 'sedes');
    // Saving with no site chosen sends nothing.
    await page.click('#promo-submit-btn');
    await waitForToast(page, 'Elige al menos una sede.');
    await page.check('#promo-destino .target-sites label:has-text("Sucursal Zona 10") input');
    await page.locator('#promo-destino').scrollIntoViewIfNeeded();
    await settledScreenshot(page, 'sites-editor-330');
    await page.click('#promo-submit-btn');
    await waitUntil(async () => (await api.list()).some((p) => p.titulo === 'Solo Zona 10'), { what: 'the saved promotion' });
    const saved = (await api.list()).find((p) => p.titulo === 'Solo Zona 10');
    assert.deepEqual(saved.destino, { sedes: [await siteId('Sucursal Zona 10')], equipos: [] });
    // The staff list shows every promotion, the one for the north counter too.
    await page.click('#tab-management');
    await waitUntil(
      async () => (await page.$$eval('#promos-list .promo-card-title', (t) => t.map((x) => x.textContent))).includes('Solo Caja Norte'),
      { what: 'every promotion in the staff list' }
    );
    const badge = (title) => page.textContent(`#promos-list .promo-card:has(.promo-card-title:text-is("${title}")) .promo-card-target`);
    assert.equal(await badge('Solo Caja Norte'), 'Solo 1 equipo');
    assert.equal(await badge('Solo Zona 10'), 'Solo 1 sede');
    assert.equal(await page.locator('#promos-list .promo-card:has(.promo-card-title:text-is("Para todos")) .promo-card-target').count(), 0);
    await page.close();

    const titles = async (p) => (await history(p)).map((m) => m.title);
    const member = await workstation(screens.zona);
    const north = await workstation(screens.norte);
    await waitUntil(async () => (await titles(member)).includes('Solo Zona 10'), {
      what: 'the site promotion at the site',
      timeoutMs: 20000,
    });
    // A whole round of the north counter's list, with nothing of Zona 10 in it.
    await waitUntil(
      async () => {
        const seen = await titles(north);
        return seen.includes('Para todos') && seen.includes('Solo Caja Norte');
      },
      { what: 'the north round', timeoutMs: 20000 }
    );
    assert.ok(!(await titles(north)).includes('Solo Zona 10'), (await titles(north)).join());
    assert.ok(!(await titles(member)).includes('Solo Caja Norte'));
    await north.close();

    // The site in a target cannot be deleted from the panel.
    const panel = await devicesPanel();
    await panel.click('#sedes-panel summary');
    await panel.click('#sedes-list .site-row:has-text("Sucursal Zona 10") [data-action="delete-site"]');
    await panel.waitForSelector('.swal2-popup.swal2-show');
    await panel.click('.swal2-popup.swal2-show .swal2-confirm');
    await waitForToast(panel, 'La sede está en el destino de 1 promoción; quítala de ahí antes de borrarla.');
    await panel.close();
    await member.close();
  });

  it('an alert sent to a site from the composer opens only at its workstations', async () => {
    const member = await workstation(screens.zona);
    const outsider = await workstation(screens.norte);
    const page = await devicesPanel();
    await page.click('#tab-chat');
    await page.selectOption('#chat-msg-type', 'global');
    await page.selectOption('#chat-destino-modo', 'sedes');
    await page.check('#chat-destino .target-sites label:has-text("Sucursal Zona 10") input');
    await page.fill('#chat-input', 'Cierre de caja a las 18:00');
    await settledScreenshot(page, 'sites-composer-330');
    await page.click('#chat-submit-btn');
    await waitForToast(page, 'Mensaje enviado a 3 equipos conectados');
    await member.waitForSelector('#global-msg-modal:not(.hidden)');
    assert.equal(await member.textContent('#global-msg-text'), 'Cierre de caja a las 18:00');
    await waitUntil(() => machines.a.alerts.length === 1 && machines.b.alerts.length === 1, { what: 'the Zona 10 machines' });
    // An alert for everyone reaches the outsider; the targeted one never did.
    await page.selectOption('#chat-destino-modo', 'todos');
    await page.fill('#chat-input', 'Para todos');
    await page.click('#chat-submit-btn');
    await waitForToast(page, 'Mensaje global enviado');
    await waitUntil(() => machines.c.alerts.length === 1, { what: 'the alert for all' });
    assert.equal(machines.c.alerts[0].mensaje, 'Para todos');
    await outsider.waitForSelector('#global-msg-modal:not(.hidden)');
    assert.equal(await outsider.textContent('#global-msg-text'), 'Para todos');
    await member.close();
    await outsider.close();
    await page.close();
  });
});
