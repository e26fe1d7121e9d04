// Remote commands through the real relay: an administrator's connection
// sends `comando_dispositivo` to a workstation page, which performs it with
// the host's operations (a recording stand-in for the native host).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { requireFromWeb } from '../../lib/deps.mjs';
import { IDENTITY, openPage, waitForToast } from '../session/page.mjs';
import { hostCalls, hostScripts, pastStartupUpdateCheck } from '../exit/host.mjs';
import { waitUntil } from '../../lib/wait.mjs';

const { io } = requireFromWeb('socket.io-client');
const ACTS = [
  'process.exit',
  'process.relaunch',
  'invoke:undock_window',
  'invoke:silent_uninstall',
  'updater.check',
  'updater.install',
  'window.close',
];

let srv;
let site;
let browser;
let admin;

before(async () => {
  srv = await startServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  browser = await launchBrowser();
  admin = io(srv.realtimeUrl, { transports: ['websocket'], forceNew: true });
  await new Promise((resolve) => admin.on('connect', resolve));
});

after(async () => {
  admin?.close();
  await browser?.close();
  await site?.close();
  await srv?.close();
});

// A workstation page with its own device id, bound on the relay.
async function workstation(host) {
  const id = crypto.randomUUID();
  const storage = { ...IDENTITY, orbia_device_id: id, orbia_pc_id: id, orbia_posicion_pantalla: 'none' };
  const page = await openPage(browser, site.url(), { storage, init: host === null ? [] : hostScripts(host), clock: true });
  if (host !== null) await pastStartupUpdateCheck(page);
  const online = async () =>
    (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.some(
      (d) => d.device_id === id && d.estado === 'online'
    );
  await waitUntil(online, { what: 'the workstation bound on the relay' });
  return { page, id };
}

const acts = async (page) => (await hostCalls(page)).map((c) => c.name).filter((n) => ACTS.includes(n));

function send(id, comando) {
  admin.emit('comando_dispositivo', { device_id: id, comando, admin: 'admin', token: srv.admin.token });
}

describe('a command to one workstation', () => {
  const cases = [
    { comando: 'exit', host: {}, expected: ['process.exit'] },
    { comando: 'relaunch', host: {}, expected: ['invoke:undock_window', 'process.relaunch'] },
    {
      comando: 'update',
      host: { updateAvailable: true },
      expected: ['updater.check', 'updater.install'],
      toast: 'Actualización forzada solicitada',
    },
    { comando: 'update', host: { updateAvailable: false }, expected: ['updater.check'] },
    { comando: 'uninstall', host: {}, expected: ['invoke:silent_uninstall'], toast: 'Orden de desinstalación remota en curso...' },
    {
      comando: 'uninstall',
      host: { answers: { 'invoke:silent_uninstall': 'reject' } },
      expected: ['invoke:silent_uninstall', 'process.exit'],
    },
  ];
  for (const c of cases) {
    it(`${c.comando} (${JSON.stringify(c.host)}): ${c.expected.join(', ')}`, async () => {
      const { page, id } = await workstation(c.host);
      const before = (await acts(page)).length;
      send(id, c.comando);
      await waitUntil(async () => (await acts(page)).length >= before + c.expected.length, { what: c.expected.join(', ') });
      await page.waitForTimeout(300);
      assert.deepEqual((await acts(page)).slice(before), c.expected);
      if (c.toast) await waitForToast(page, c.toast);
      if (c.comando === 'exit') {
        const exit = (await hostCalls(page, 'process.exit')).at(-1);
        assert.deepEqual(exit.args, [0]);
      }
      await page.context().close();
    });
  }

  it('a second update while one runs is ignored', async () => {
    const { page, id } = await workstation({ updateAvailable: true, updateCheckMs: 1500 });
    const before = (await acts(page)).length;
    send(id, 'update');
    send(id, 'update');
    await waitUntil(async () => (await acts(page)).includes('updater.install'), { what: 'the install' });
    await page.waitForTimeout(300);
    assert.deepEqual((await acts(page)).slice(before), ['updater.check', 'updater.install']);
    send(id, 'update');
    await waitUntil(async () => (await acts(page)).length === before + 4, { what: 'a later update' });
    await page.context().close();
  });

  it('an unknown word does nothing', async () => {
    const { page, id } = await workstation({});
    const before = (await acts(page)).length;
    send(id, 'formatear');
    send(id, 'relaunch'); // the marker that the earlier word has been handled
    await waitUntil(async () => (await acts(page)).includes('process.relaunch'), { what: 'the marker' });
    assert.deepEqual((await acts(page)).slice(before), ['invoke:undock_window', 'process.relaunch']);
    await page.context().close();
  });

  it('without the host bridge exit and relaunch change nothing', async () => {
    const { page, id } = await workstation(null);
    const logged = [];
    page.on('console', (m) => {
      if (m.text().startsWith('Comando recibido:')) logged.push(m.text());
    });
    await page.evaluate(() => {
      window.sameDocument = true;
    });
    send(id, 'exit');
    send(id, 'relaunch');
    await waitUntil(() => logged.length === 2, { what: 'both commands received' });
    await page.waitForTimeout(300);
    assert.deepEqual(logged, ['Comando recibido: exit', 'Comando recibido: relaunch']);
    assert.equal(await page.evaluate(() => window.sameDocument), true, 'no reload, no navigation');
    assert.equal(await page.evaluate(() => typeof window.orbiaHost), 'undefined');
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });
});
