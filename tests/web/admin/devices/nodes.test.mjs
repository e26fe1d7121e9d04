// The devices panel in Chromium on one of two orbia-server nodes sharing a
// PostgreSQL store: a command to a machine connected to the other node is
// told as sent through that server (never "not connected"), and a command to
// chosen machines counts the other node's as connected and only the machine
// that is off as the one that gets it later.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startServer } from '../../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../../lib/browser.mjs';
import { waitUntil } from '../../../lib/wait.mjs';
import { collect, connectClient } from '../../../realtime/support.mjs';
import { openPage, staffStorage, waitForToast } from '../../session/page.mjs';
import { screenshot } from '../panels.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };

let a;
let b;
let site;
let browser;
const sockets = [];
const machines = {};

async function machine(key, nombre, node) {
  const id = crypto.randomUUID();
  await a.call('register_device.php', { form: { device_id: id, nombre, user_code: 'null' } });
  const m = { id, nombre, commands: [] };
  if (node) {
    const s = await connectClient(node.realtimeUrl, PAGE);
    sockets.push(s);
    m.commands = collect(s, 'ejecutar_comando', { answer: { ok: true } });
    await new Promise((r) => s.emit('registrar_dispositivo', { device_id: id, device_name: nombre, user_code: null }, r));
  }
  machines[key] = m;
}

before(async () => {
  a = await startServer({ store: 'postgresql', realtime: true });
  b = await startServer({ store: 'postgresql', postgresUrl: a.postgresUrl, realtime: true, users: false, exitPassword: null });
  site = await serveStatic(await buildPage({ apiBase: a.apiBase, realtimeUrl: a.realtimeUrl }));
  browser = await launchBrowser();
  await machine('aqui', 'Caja Aquí', a);
  await machine('alla', 'Caja Allá', b);
  await machine('apagada', 'Caja Apagada', null);
  await waitUntil(
    async () => {
      const list = (await a.call('get_dispositivos.php', { token: a.admin.token })).body.dispositivos;
      return [machines.aqui, machines.alla].every((m) => list.find((d) => d.device_id === m.id)?.estado === 'online');
    },
    { timeoutMs: 30000, what: 'both machines online in the store' }
  );
});

after(async () => {
  for (const s of sockets) s.close();
  await browser?.close();
  await site?.close();
  await b?.close();
  await a?.close();
});

const card = (id) => `#dispositivos-list .device-card[data-device-id="${id}"]`;

async function answerPassword(page, title) {
  await page.waitForFunction((t) => document.querySelector('.swal2-popup.swal2-show .swal2-title')?.textContent === t, title);
  await page.fill('.swal2-popup.swal2-show .swal2-input', a.exitPassword);
  await page.click('.swal2-popup.swal2-show .swal2-confirm');
}

it('tells staff that the other server delivers to its machines, and which ones wait', async () => {
  for (const viewport of [
    { width: 330, height: 580 },
    { width: 1280, height: 800 },
  ]) {
    const page = await openPage(browser, site.url(), { storage: staffStorage(a.admin), viewport });
    await page.click('#tab-dispositivos');
    await page.waitForSelector(card(machines.alla.id));
    const before = machines.alla.commands.length;

    await page.click(`${card(machines.alla.id)} button[data-command="relaunch"]`);
    await answerPassword(page, 'Contraseña de Cierre requerida');
    await waitForToast(page, 'Comando enviado: el equipo está conectado a otro servidor, que se lo entrega.');
    await waitUntil(() => machines.alla.commands.length === before + 1, { what: 'the command through the other node' });

    for (const m of Object.values(machines)) await page.check(`${card(m.id)} .device-select`);
    await page.click('#dispositivos-seleccion [data-selection-command="relaunch"]');
    await answerPassword(page, 'Comando a varias máquinas');
    await waitForToast(page, 'Comando enviado a 2 equipos conectados (1 a través de otro servidor)');
    await waitForToast(page, '1 equipo(s) desconectado(s) lo recibirán al conectarse, si no expira antes.');
    await screenshot(page, `devices-other-node-${viewport.width}`);
    await waitUntil(() => machines.alla.commands.length === before + 2, { what: 'the chosen machine on the other node' });
    assert.deepEqual(machines.apagada.commands, []);
    await page.close();
  }
});
