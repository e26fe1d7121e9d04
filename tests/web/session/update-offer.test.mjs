// The update offer at start, in Chromium with a recording stand-in for the
// host's updater: asked 5 s after load, installed and relaunched on
// "Proceder", not asked again after a confirmation, asked again after
// "Cancelar". No server is involved.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { hostScripts } from '../exit/host.mjs';
import { IDENTITY, seedOnce } from './page.mjs';

const MESSAGE =
  'Existe una nueva versión de ORBIA Rivevurerer (v9.9.9). ¿Deseas instalarla ahora? La aplicación se reiniciará para completar la actualización.';

let site;
let browser;

before(async () => {
  site = await serveStatic(await buildPage({ apiBase: 'http://127.0.0.1:1/orbia/api', realtimeUrl: 'http://127.0.0.1:1' }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function open() {
  const page = await browser.newPage();
  await page.addInitScript(...seedOnce({ ...IDENTITY, orbia_posicion_pantalla: 'none' }));
  for (const script of hostScripts({ updateAvailable: true })) await page.addInitScript(...script);
  await page.clock.install({ time: Date.UTC(2026, 10, 4, 15, 0, 0) });
  await page.clock.pauseAt(Date.UTC(2026, 10, 4, 15, 0, 1));
  await page.goto(site.url());
  await page.waitForFunction(() => document.readyState === 'complete');
  return page;
}

const asked = (page) => page.isVisible('#confirm-modal');
const names = async (page) =>
  (await page.evaluate(() => window.hostCalls))
    .map((c) => c.name)
    .filter((n) => ['updater.check', 'updater.install', 'process.relaunch', 'invoke:undock_window'].includes(n));

async function reachOffer(page) {
  await page.clock.runFor(4900);
  assert.equal(await asked(page), false, 'not before 5 s');
  await page.clock.runFor(200);
  await page.waitForSelector('#confirm-modal:not(.hidden)', { timeout: 5000 });
  assert.equal(await page.textContent('#confirm-title'), 'Actualización disponible');
  assert.equal(await page.textContent('#confirm-msg'), MESSAGE);
}

describe('update offer at start', () => {
  it('"Proceder" installs, relaunches 1.5 s later through the strip release, and the offer stays away', async () => {
    const page = await open();
    await reachOffer(page);
    await page.click('#confirm-ok-btn');
    await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'updater.install'));
    assert.deepEqual(
      await page.evaluate(() => [
        sessionStorage.getItem('update_attempted_session_9.9.9'),
        localStorage.getItem('update_attempted_time_9.9.9') === String(Date.now()),
      ]),
      ['true', true]
    );
    await page.clock.runFor(1400);
    assert.ok(!(await names(page)).includes('process.relaunch'));
    await page.clock.runFor(200);
    await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'process.relaunch'));
    assert.deepEqual(await names(page), ['updater.check', 'updater.install', 'invoke:undock_window', 'process.relaunch']);

    await page.reload();
    await page.waitForFunction(() => document.readyState === 'complete');
    await page.clock.runFor(6000);
    await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'updater.check'));
    await page.waitForTimeout(300);
    assert.equal(await asked(page), false, 'a confirmed version is not offered again');
    await page.context().close();
  });

  it('"Cancelar" records nothing and the next start asks again', async () => {
    const page = await open();
    await reachOffer(page);
    await page.click('#confirm-cancel-btn');
    assert.equal(await page.evaluate(() => localStorage.getItem('update_attempted_time_9.9.9')), null);
    await page.reload();
    await page.waitForFunction(() => document.readyState === 'complete');
    await reachOffer(page);
    await page.context().close();
  });
});
