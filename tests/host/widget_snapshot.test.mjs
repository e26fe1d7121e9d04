// Widget snapshots end to end: an administrator's page in Chromium asks the
// real program (WebKitGTK on Xvfb + openbox) for a picture through the real
// relay; the program's web view is captured and the panel shows it with its
// time. The suite runs in a private network namespace, where the test server
// takes the addresses built into the program.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';

import { buildPage, foregroundPixels, launchBrowser, serveStatic } from '../lib/browser.mjs';
import { startDesktop } from '../lib/display.mjs';
import { registeredHost, startBuiltInServer } from '../lib/host.mjs';
import { IDENTITY, openPage } from '../web/session/page.mjs';

let desktop;
let srv;
let site;
let browser;
let host;

before(async () => {
  desktop = await startDesktop();
  srv = await startBuiltInServer({ realtime: true });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  browser = await launchBrowser();
});

after(async () => {
  await host?.stop();
  await browser?.close();
  await site?.close();
  await srv?.close();
  await desktop?.stop();
});

async function adminPage() {
  const id = crypto.randomUUID();
  const { token, ...record } = srv.admin.user;
  const page = await openPage(browser, site.url(), {
    storage: {
      ...IDENTITY,
      orbia_device_id: id,
      orbia_pc_id: id,
      orbia_posicion_pantalla: 'none',
      orbia_currentUser: JSON.stringify(record),
      orbia_session_token: token,
    },
  });
  await page.click('#tab-dispositivos');
  await page.waitForSelector('#dispositivos-list');
  return page;
}

test("the panel shows a picture of the program's own web view with its time", async () => {
  let id;
  ({ host, id } = await registeredHost(desktop, srv, 'Caja Captura'));
  const page = await adminPage();
  await page.click('#btn-refresh-dispositivos');
  const button = `#dispositivos-list .device-card[data-device-id="${id}"] button[data-action="snapshot"]`;
  await page.waitForSelector(button);
  await page.click(button);
  await page.waitForSelector('#dispositivos-captura:not(.hidden)', { timeout: 30000 });
  assert.equal(await page.textContent('#dispositivos-captura .snapshot-title'), 'Captura de Caja Captura');
  assert.match(await page.textContent('#dispositivos-captura .snapshot-time'), /^Tomada el \d\d\/\d\d\/\d{4} \d\d:\d\d$/);
  const src = await page.getAttribute('#dispositivos-captura img', 'src');
  assert.match(src, /^data:image\/(png|jpeg);base64,/);
  const stats = await foregroundPixels(browser, Buffer.from(src.slice(src.indexOf(',') + 1), 'base64'));
  // The program's window is 330 × 580 at most on this screen: the web view,
  // not the 1280-wide desktop.
  assert.ok(stats.width > 100 && stats.width <= 400 && stats.height > 100, JSON.stringify(stats));
  assert.ok(stats.other > stats.width * stats.height * 0.02, `a blank picture: ${JSON.stringify(stats)}`);
});
