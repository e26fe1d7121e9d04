// Publishing releases in Chromium against the real orbia-server, which checks
// packages and Minisign signatures with the fleet's key: success with the
// history and the update manifest, the same version refused, the server
// gone, and the submit button back after each.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { fakeWindowsInstaller, minisignKey, zipOf } from '../../server/fixtures.mjs';
import { openPage } from '../session/page.mjs';
import { ENTRY, loginAs, screenshot } from './panels.mjs';
import { waitUntil } from '../../lib/wait.mjs';

let srv;
let site;
let browser;
let key;
let page;

before(async () => {
  key = minisignKey();
  srv = await startServer({ realtime: true, env: { ORBIA_UPDATE_PUBLIC_KEY: key.publicKeyBase64() } });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: ENTRY }));
  browser = await launchBrowser();
  page = await openPage(browser, site.url());
  await loginAs(page, srv.admin);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
  key?.dispose();
});

const pkg = zipOf({ 'setup.exe': { data: fakeWindowsInstaller } });

async function publish({ version, notas, zip = pkg, firma = key.sign(pkg) }) {
  await page.fill('#update-version', version);
  await page.fill('#update-notes', notas);
  await page.setInputFiles('#update-zip', { name: 'orbia-update.zip', mimeType: 'application/zip', buffer: zip });
  await page.fill('#update-sig', firma);
  await page.click('#update-submit');
}

// The alert's title and text once it shows; then "Aceptar".
async function alertShown() {
  await page.waitForSelector('#custom-alert-modal:not(.hidden)', { timeout: 30000 });
  return { title: await page.textContent('#custom-alert-title'), msg: await page.textContent('#custom-alert-msg') };
}

async function accept() {
  await page.click('#custom-alert-ok-btn');
  await page.waitForSelector('#custom-alert-modal', { state: 'hidden' });
}

const submitState = () => page.$eval('#update-submit', (b) => ({ text: b.textContent, disabled: b.disabled }));
const READY = { text: 'Publicar Actualización', disabled: false };

describe('releases', () => {
  it('an empty history, then a signed package published: alert, form emptied, history and manifest', async () => {
    await page.click('#tab-actualizaciones');
    await page.waitForSelector('#updates-list > *');
    assert.equal(await page.textContent('#updates-list'), 'No hay actualizaciones registradas.');
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/actualizaciones.php?action=create', async (route) => {
      await held;
      await route.continue();
    });
    await publish({ version: '1.8.0', notas: 'Arreglos\nMás rapidez' });
    await waitUntil(async () => (await submitState()).disabled, { what: 'the button busy' });
    assert.deepEqual(await submitState(), { text: 'Subiendo...', disabled: true });
    release();
    assert.deepEqual(await alertShown(), { title: '¡Éxito!', msg: 'Actualización publicada correctamente' });
    assert.deepEqual(await submitState(), READY);
    await accept();
    await page.unroute('**/actualizaciones.php?action=create');
    assert.equal(await page.inputValue('#update-version'), '');
    assert.equal(await page.inputValue('#update-sig'), '');
    await page.waitForSelector('#updates-list .release-card');
    const card = await page.$eval('#updates-list .release-card', (c) => ({
      version: c.querySelector('.release-version').textContent,
      date: c.querySelector('.release-date').textContent,
      notes: c.querySelector('.release-notes').innerText,
    }));
    assert.equal(card.version, 'Versión 1.8.0');
    assert.notEqual(card.date, '');
    assert.equal(card.notes, 'Arreglos\nMás rapidez', 'line breaks kept');
    await screenshot(page, 'releases-form-history');

    const res = await fetch(`${srv.apiBase}/uploads/updater.json`);
    assert.equal(res.status, 200);
    const json = await res.json();
    assert.equal(json.version, '1.8.0');
    assert.match(json.notes, /^Arreglos\r?\nMás rapidez$/, 'form posts send line breaks as CRLF');
    const entry = json.platforms['windows-x86_64'];
    assert.ok(key.verify(pkg, Buffer.from(entry.signature, 'base64').toString('utf8')), 'the manifest carries the signature');
  });

  it("the same version again is refused with the server's text; the button comes back", async () => {
    await publish({ version: '1.8.0', notas: 'Otra vez' });
    const shown = await alertShown();
    assert.equal(shown.title, 'Error');
    assert.match(shown.msg, /^La versión 1\.8\.0 no es más reciente/);
    assert.deepEqual(await submitState(), READY);
    await accept();
    assert.equal(await page.inputValue('#update-notes'), 'Otra vez', 'a refused form keeps its input');
    assert.equal(await page.$$eval('#updates-list .release-card', (cs) => cs.length), 1);
  });

  it("a signature by another key is refused with the server's text", async () => {
    const other = minisignKey();
    try {
      await publish({ version: '1.9.0', notas: 'Firmada por otra clave', firma: other.sign(pkg) });
    } finally {
      other.dispose();
    }
    const shown = await alertShown();
    assert.match(shown.msg, /^La firma no corresponde a este paquete/);
    assert.deepEqual(await submitState(), READY);
    await accept();
  });

  it('with the server gone: "Error de red", the button comes back', async () => {
    await srv.kill();
    await publish({ version: '1.9.0', notas: 'Sin servidor' });
    assert.deepEqual(await alertShown(), { title: 'Error', msg: 'Error de red' });
    assert.deepEqual(await submitState(), READY);
    await accept();
  });
});
