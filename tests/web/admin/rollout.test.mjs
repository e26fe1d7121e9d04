// Staged rollouts in Chromium against the real orbia-server: an
// administrator publishes a release to a share of the fleet and a site, the
// workstations offered it (simulated, through the manifest and the results
// script) report, the card counts them and stops by itself past the failure
// limit; widening, pausing, resuming and withdrawing from the card. Then a
// workstation's page with the host stand-in: it names its device id when it
// checks and reports a failed installation, and after a restart the version
// it runs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { fakeWindowsInstaller, minisignKey, zipOf } from '../../server/fixtures.mjs';
import { hostStandIn } from '../window-standin.mjs';
import { IDENTITY, openPage, toastLog } from '../session/page.mjs';
import { ENTRY, settledScreenshot } from './panels.mjs';

const NARROW = { width: 330, height: 580 };
const WIDE = { width: 1280, height: 800 };
const FLEET = Array.from({ length: 40 }, (_, i) => `caja-${String(i).padStart(2, '0')}`);
const ADMIN_DEVICE = 'puesto-administracion';
// Every registered workstation: the fleet, the workstation page's identity
// and the administrator's own page.
const ALL = [...FLEET, IDENTITY.orbia_device_id, ADMIN_DEVICE];
const REGISTERED = ALL.length;

let srv;
let site;
let browser;
let key;
let sedeId;
const pkg = zipOf({ 'setup.exe': { data: fakeWindowsInstaller } });

before(async () => {
  key = minisignKey();
  srv = await startServer({ env: { ORBIA_UPDATE_PUBLIC_KEY: key.publicKeyBase64() } });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl, entry: ENTRY }));
  browser = await launchBrowser();
  for (const device_id of ALL) {
    await srv.call('register_device.php', { form: { device_id, nombre: `Equipo ${device_id}` } });
  }
  const s = await srv.call('sedes.php', { token: srv.admin.token, form: { action: 'create', nombre: 'Sucursal Zona 10' } });
  sedeId = s.body.id;
  await srv.call('asignar_sede.php', {
    token: srv.admin.token,
    form: { device_ids: JSON.stringify(FLEET.slice(0, 3)), sede_id: String(sedeId) },
  });
  // The release every workstation runs now.
  const base = await srv.call('actualizaciones.php', {
    token: srv.admin.token,
    query: { action: 'create' },
    form: { version: '1.0.0', notas: 'Base', firma: key.sign(pkg), zip: { data: pkg, name: 'p.zip' } },
  });
  assert.equal(base.body.success, true, base.text);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
  key?.dispose();
});

function adminStorage() {
  const id = ADMIN_DEVICE;
  const { token, ...record } = srv.admin.user;
  return {
    ...IDENTITY,
    orbia_device_id: id,
    orbia_pc_id: id,
    orbia_posicion_pantalla: 'none',
    orbia_currentUser: JSON.stringify(record),
    orbia_session_token: token,
  };
}

async function releasesPanel(viewport) {
  const page = await openPage(browser, site.url(), { storage: adminStorage(), viewport });
  await page.click('#tab-actualizaciones');
  await page.waitForSelector('#updates-list .release-card');
  return page;
}

const card = (version) => `#updates-list .release-card[data-version="${version}"]`;
const cardText = (page, version) =>
  page.$eval(card(version), (c) => ({
    state: c.querySelector('.release-state').textContent,
    audience: c.querySelector('.release-audience').textContent,
    results: c.querySelector('.release-results').textContent,
    reasons: [...c.querySelectorAll('.release-reasons li')].map((li) => li.textContent),
    actions: [...c.querySelectorAll('.release-actions button')].map((b) => b.textContent),
  }));

// The registered workstations the manifest offers `version` to.
async function offered(version) {
  const got = await Promise.all(
    ALL.map(async (id) => {
      const res = await fetch(`${srv.apiBase}/uploads/updater.json?device_id=${encodeURIComponent(id)}`);
      return res.status === 200 ? (await res.json()).version : null;
    })
  );
  return ALL.filter((_, i) => got[i] === version);
}

const report = (device_id, resultado, extra) =>
  srv.call('resultado_actualizacion.php', { form: { device_id, version: '1.1.0', resultado, ...extra } });

async function waitForToast(page, from, text) {
  await waitUntil(async () => (await toastLog(page)).slice(from).includes(text), {
    timeoutMs: 20000,
    what: `the toast "${text}" (toasts: ${(await toastLog(page)).slice(from)})`,
  });
}

// Reloads the panel by choosing its tab again, until `check(card)` holds.
async function cardUntil(page, version, check, what) {
  return waitUntil(
    async () => {
      await page.click('#tab-actualizaciones');
      const c = await cardText(page, version).catch(() => null);
      return c && check(c) ? c : null;
    },
    { timeoutMs: 20000, what }
  );
}

describe('staged rollout in the releases panel', () => {
  let page;
  let members;

  it('publishes to 10 % and a site, with a failure limit', async () => {
    page = await releasesPanel(NARROW);
    await page.fill('#update-version', '1.1.0');
    await page.fill('#update-notes', 'Arreglos del carrusel');
    await page.setInputFiles('#update-zip', { name: 'orbia.zip', mimeType: 'application/zip', buffer: pkg });
    await page.fill('#update-sig', key.sign(pkg));
    await page.selectOption('#update-alcance', 'parte');
    await page.fill('#update-porcentaje', '10');
    await page.check(`#update-sedes input[value="${sedeId}"]`);
    await page.fill('#update-max-fallos', '1');
    await settledScreenshot(page, 'releases-rollout-form-330');
    await page.click('#update-submit');
    await page.waitForSelector('#custom-alert-modal:not(.hidden)');
    assert.equal(await page.textContent('#custom-alert-msg'), 'Actualización publicada para una parte de los equipos');
    await page.click('#custom-alert-ok-btn');
    await page.waitForSelector(card('1.1.0'));
    assert.deepEqual(
      await page.$eval('#update-form', (f) => [
        f.elements.alcance.value,
        f.elements.porcentaje.value,
        f.elements.max_fallos.value,
        f.querySelector('#update-parte').classList.contains('hidden'),
      ]),
      ['todos', '10', '3', true],
      'the form is back to its defaults'
    );

    members = await offered('1.1.0');
    for (const id of FLEET.slice(0, 3)) assert.ok(members.includes(id), `${id} of the site is offered it`);
    assert.ok(members.length < ALL.length / 2, `${members.length} offered`);
    const c = await cardText(page, '1.1.0');
    assert.equal(c.state, 'En curso · 10 %');
    assert.equal(
      c.audience,
      `Ofrecida al 10 % de los equipos y a la sede Sucursal Zona 10: ${members.length} de ${REGISTERED} equipos registrados.`
    );
    assert.equal(c.results, 'Instalada en 0 · Falló en 0. Se detiene si fallan más de 1 equipo.');
    assert.deepEqual(c.actions, ['Ampliar', 'Pausar', 'Retirar']);
  });

  it('counts what the workstations report and stops itself past the limit', async () => {
    await report(members[0], 'instalada', { version_actual: '1.1.0' });
    await report(members[0], 'instalada', { version_actual: '1.1.0' });
    await report(members[1], 'fallida', { version_actual: '1.0.0', motivo: 'the update package download failed with HTTP status 404' });
    let c = await cardUntil(page, '1.1.0', (x) => x.results.startsWith('Instalada en 1 · Falló en 1.'), 'one of each');
    assert.equal(c.state, 'En curso · 10 %', 'at the limit it goes on');
    await report(members[2], 'fallida', { version_actual: '1.0.0', motivo: 'Tras reiniciar, el equipo sigue con la versión 1.0.0.' });
    c = await cardUntil(page, '1.1.0', (x) => x.state === 'Detenida por fallos', 'the rollout stopped');
    assert.equal(c.results, 'Instalada en 1 · Falló en 2. Se detiene si fallan más de 1 equipo.');
    assert.deepEqual(
      c.reasons,
      [
        '1 equipo: Tras reiniciar, el equipo sigue con la versión 1.0.0.',
        '1 equipo: the update package download failed with HTTP status 404',
      ].sort()
    );
    assert.deepEqual(c.actions, ['Ampliar', 'Reanudar', 'Retirar']);
    assert.deepEqual(await offered('1.1.0'), [], 'offered to none once stopped');
    await settledScreenshot(page, 'releases-rollout-stopped-330');
  });

  it('resumes after a confirmation, widens to 50 % keeping its workstations, pauses', async () => {
    await page.click(`${card('1.1.0')} .release-resume`);
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    assert.match(await page.textContent('#confirm-msg'), /se detuvo porque fallaron demasiados equipos/);
    let from = (await toastLog(page)).length;
    await page.click('#confirm-ok-btn');
    await waitForToast(page, from, 'La distribución de la versión 1.1.0 se reanudó.');
    await cardUntil(page, '1.1.0', (x) => x.state === 'En curso · 10 %', 'resumed');
    assert.deepEqual(await offered('1.1.0'), members);

    await page.click(`${card('1.1.0')} .release-widen`);
    await page.fill(`${card('1.1.0')} .release-widen-porcentaje`, '5');
    await page.click(`${card('1.1.0')} .release-widen-apply`);
    await page.waitForSelector('#custom-alert-modal:not(.hidden)');
    assert.equal(await page.textContent('#custom-alert-msg'), 'El porcentaje solo puede subir: ahora es 10 %.');
    await page.click('#custom-alert-ok-btn');
    await page.fill(`${card('1.1.0')} .release-widen-porcentaje`, '50');
    await page.$eval(`${card('1.1.0')} .release-widen-editor`, (e) => e.scrollIntoView({ block: 'end' }));
    await settledScreenshot(page, 'releases-rollout-widen-330');
    await page.click(`${card('1.1.0')} .release-widen-apply`);
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    assert.equal(
      await page.textContent('#confirm-msg'),
      '¿Ofrecer la versión 1.1.0 al 50 % de los equipos? Los equipos que ya la tenían ofrecida la siguen teniendo.'
    );
    await page.click('#confirm-cancel-btn');
    assert.deepEqual(await offered('1.1.0'), members, 'cancelled: nothing widened');
    await page.click(`${card('1.1.0')} .release-widen-apply`);
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    from = (await toastLog(page)).length;
    await page.click('#confirm-ok-btn');
    await waitForToast(page, from, 'La distribución de la versión 1.1.0 se amplió.');
    const c = await cardUntil(page, '1.1.0', (x) => x.state === 'En curso · 50 %', 'widened');
    const widened = await offered('1.1.0');
    assert.ok(members.every((id) => widened.includes(id)) && widened.length > members.length, `${widened.length} offered`);
    assert.match(c.audience, new RegExp(`: ${widened.length} de ${REGISTERED} equipos registrados\\.$`));

    from = (await toastLog(page)).length;
    await page.click(`${card('1.1.0')} .release-pause`);
    await waitForToast(page, from, 'La distribución de la versión 1.1.0 quedó en pausa: no se ofrece a ningún equipo nuevo.');
    await cardUntil(page, '1.1.0', (x) => x.state === 'En pausa', 'paused');
    assert.deepEqual(await offered('1.0.0'), ALL, 'paused: the previous release to every workstation');
    await page.context().close();
  });

  it('looks right at 1280 × 800', async () => {
    const wide = await releasesPanel(WIDE);
    await wide.waitForSelector(card('1.1.0'));
    await wide.$eval('#updates-list', (l) => l.scrollIntoView());
    await settledScreenshot(wide, 'releases-rollout-1280');
    const box = await wide.$eval(card('1.1.0'), (c) => c.getBoundingClientRect().width);
    assert.ok(box > 330, 'the card uses the width');
    await wide.context().close();
  });
});

// The host stand-in's updater: offers 1.2.0 only when the page names the
// device id (as the endpoint would for a staged release), installs by
// rejecting (or, with `installs`, never settling: the program would end),
// and runs `version`.
function updaterStandIn({ version, installs }) {
  if (window.top !== window || !window.orbiaHost) return;
  window.checkArgs = [];
  window.versionAsked = 0;
  window.orbiaHost.app.getVersion = () => {
    window.versionAsked += 1;
    return Promise.resolve(version);
  };
  window.fetchLog = [];
  const fetch = window.fetch.bind(window);
  window.fetch = (url, init) => {
    window.fetchLog.push(String(url));
    return fetch(url, init);
  };
  window.orbiaHost.updater = {
    check: (args) => {
      window.checkArgs.push(args);
      return Promise.resolve(args?.deviceId ? { available: true, version: 'v1.2.0' } : { available: false });
    },
    install: () => (installs ? new Promise(() => {}) : Promise.reject(new Error('signature verification failed'))),
  };
}

describe("a workstation's page reports the result of an update", () => {
  const tally = async () => {
    const list = await srv.call('actualizaciones.php', { query: { action: 'list' }, token: srv.admin.token });
    const d = list.body.actualizaciones.find((a) => a.version === '1.2.0').distribucion;
    return { instaladas: d.instaladas, fallidas: d.fallidas, motivos: d.motivos.map((m) => m.motivo) };
  };
  const workstation = (standIn, storage = {}) =>
    openPage(browser, site.url(), {
      clock: true,
      storage: { ...IDENTITY, orbia_posicion_pantalla: 'none', ...storage },
      init: [hostStandIn(), [updaterStandIn, standIn]],
    });

  before(async () => {
    const r = await srv.call('actualizaciones.php', {
      token: srv.admin.token,
      query: { action: 'create' },
      form: { version: '1.2.0', notas: 'Nueva', firma: key.sign(pkg), zip: { data: pkg, name: 'p.zip' } },
    });
    assert.equal(r.body.success, true, r.text);
  });

  it('a failed installation is reported with the reason; the check names the device id', async () => {
    const page = await workstation({ version: '1.0.0', installs: false });
    await page.clock.runFor(5500);
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    assert.deepEqual(await page.evaluate(() => window.checkArgs), [{ deviceId: IDENTITY.orbia_device_id }]);
    await page.click('#confirm-ok-btn');
    await waitUntil(async () => (await tally()).fallidas === 1, { timeoutMs: 20000, what: 'the failure counted' });
    assert.deepEqual(await tally(), { instaladas: 0, fallidas: 1, motivos: ['signature verification failed'] });
    await waitUntil(() => page.evaluate(() => localStorage.getItem('orbia_actualizacion_resultado') === null), {
      what: 'the report forgotten once the server has it',
    });
    await page.context().close();
  });

  it('after a restart on the new version it counts as installed, once', async () => {
    // The run that started the installation ended before it could tell.
    const kept = { orbia_actualizacion_resultado: JSON.stringify({ version: '1.2.0', estado: 'instalando' }) };
    const page = await workstation({ version: '1.2.0', installs: true }, kept);
    await waitUntil(async () => (await tally()).instaladas === 1, { timeoutMs: 20000, what: 'the installation counted' });
    assert.deepEqual(await tally(), { instaladas: 1, fallidas: 0, motivos: [] }, 'the same workstation, now installed');
    await page.reload();
    await page.waitForFunction(() => document.readyState === 'complete');
    assert.equal(await page.evaluate(() => localStorage.getItem('orbia_actualizacion_resultado')), null);
    assert.deepEqual(await tally(), { instaladas: 1, fallidas: 0, motivos: [] });
    await page.context().close();
  });

  it('an installation still running in this run of the program is not reported yet', async () => {
    const page = await workstation({ version: '1.0.0', installs: true });
    await page.clock.runFor(5500);
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    await page.click('#confirm-ok-btn');
    await page.waitForFunction(() => localStorage.getItem('orbia_actualizacion_resultado') !== null);
    // A reload (the watchdog's recovery) is the same run: the page reads the
    // version (the frame's label, then the kept result) and sends nothing.
    await page.reload();
    await page.waitForFunction(() => window.versionAsked >= 2);
    const macrotask = () =>
      page.evaluate(
        () =>
          new Promise((r) => {
            const c = new MessageChannel();
            c.port1.onmessage = r;
            c.port2.postMessage(0);
          })
      );
    for (let i = 0; i < 3; i++) await macrotask();
    assert.deepEqual(await page.evaluate(() => window.fetchLog.filter((u) => u.includes('resultado_actualizacion.php'))), []);
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('orbia_actualizacion_resultado'))).estado, 'instalando');
    assert.deepEqual(await tally(), { instaladas: 1, fallidas: 0, motivos: [] });
    await page.context().close();
  });
});
