// Staged rollouts against the real server: which registered workstations the
// manifest offers a release to (a stable share that only grows, chosen
// sites), widgets that do not name their device id, pause, resumption and
// withdrawal, and the results workstations report (counted once per
// workstation and release; failures past the limit stop the rollout).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { fakeWindowsInstaller, minisignKey, zipOf } from './fixtures.mjs';

const FLEET = Array.from({ length: 300 }, (_, i) => `equipo-${String(i).padStart(3, '0')}`);

let srv;
let key;
const pkg = zipOf({ 'setup.exe': { data: fakeWindowsInstaller } });

before(async () => {
  srv = await startServer();
  key = minisignKey();
  for (const device_id of FLEET) {
    const r = await srv.call('register_device.php', { form: { device_id, nombre: `Caja ${device_id}` } });
    assert.equal(r.body.success, true, r.text);
  }
});
after(async () => {
  key?.dispose();
  await srv?.close();
});

const admin = () => srv.admin.token;
const publish = (fields) =>
  srv.call('actualizaciones.php', {
    query: { action: 'create' },
    token: admin(),
    form: { notas: 'Notas', firma: key.sign(pkg), ...fields, zip: { data: pkg, name: 'x.zip' } },
  });
const rollout = (action, fields, token = admin()) => srv.call('actualizaciones.php', { query: { action }, token, form: fields });
const report = (fields) => srv.call('resultado_actualizacion.php', { form: fields });

// The version the manifest offers (no query for an older widget), or null.
async function manifestFor(deviceId) {
  const query = deviceId === undefined ? '' : `?device_id=${encodeURIComponent(deviceId)}`;
  const res = await fetch(`${srv.apiBase}/uploads/updater.json${query}`);
  if (res.status === 204) return null;
  assert.equal(res.status, 200);
  return (await res.json()).version;
}

async function offeredSet(version) {
  const got = await Promise.all(FLEET.map(manifestFor));
  return new Set(FLEET.filter((_, i) => got[i] === version));
}

async function rolloutOf(version) {
  const r = await srv.call('actualizaciones.php', { query: { action: 'list' }, token: admin() });
  return r.body.actualizaciones.find((a) => a.version === version).distribucion;
}

const isSubset = (a, b) => [...a].every((x) => b.has(x));

describe('staged rollout', () => {
  let staged;

  test('a share of the fleet, the same at every request and after a restart, that only grows', async () => {
    assert.equal((await publish({ version: '1.0.0' })).body.success, true);
    const r = await publish({ version: '1.1.0', porcentaje: '10', max_fallos: '2' });
    assert.equal(r.body.success, true, r.text);
    assert.equal(r.body.message, 'Actualización publicada para una parte de los equipos.');
    staged = r.body.id;

    const shares = [];
    for (const [porcentaje, low, high] of [
      [10, 12, 50],
      [30, 60, 130],
      [30, 60, 130],
      [75, 190, 260],
      [100, 300, 300],
    ]) {
      if (porcentaje > 10) {
        const w = await rollout('widen', { id: String(staged), porcentaje: String(porcentaje) });
        assert.equal(w.body.success, true, w.text);
      }
      const offered = await offeredSet('1.1.0');
      assert.ok(offered.size >= low && offered.size <= high, `${porcentaje} %: ${offered.size} workstations`);
      assert.deepEqual(await offeredSet('1.1.0'), offered, `${porcentaje} %: the same workstations again`);
      // The rest keep the previous release.
      assert.equal((await offeredSet('1.0.0')).size, FLEET.length - offered.size);
      assert.equal((await rolloutOf('1.1.0')).ofrecida, offered.size, `${porcentaje} %: the panel's count`);
      if (shares.length) assert.ok(isSubset(shares.at(-1), offered), `${porcentaje} %: earlier members stay in`);
      shares.push(offered);
      if (porcentaje === 30) {
        await srv.restart();
        assert.deepEqual(await offeredSet('1.1.0'), offered, 'the same share after a restart');
      }
    }
  });

  test('an older widget that names no device id gets a release only once it is offered to everyone', async () => {
    const r = await publish({ version: '1.2.0', porcentaje: '50' });
    assert.equal(r.body.success, true, r.text);
    assert.equal(await manifestFor(), '1.1.0', 'the newest offered to everyone');
    assert.equal(await manifestFor(''), '1.1.0', 'an empty id is no id');
    await rollout('widen', { id: String(r.body.id), porcentaje: '100' });
    assert.equal(await manifestFor(), '1.2.0');
    assert.equal((await rollout('withdraw', { id: String(r.body.id) })).body.success, true);
  });

  test('sites: their workstations are offered it besides the share; a rollout never narrows', async () => {
    const site = await srv.call('sedes.php', { token: admin(), form: { action: 'create', nombre: 'Sucursal Zona 10' } });
    assert.equal(site.body.success, true, site.text);
    const r = await publish({ version: '1.3.0', porcentaje: '0', destino: JSON.stringify({ sedes: [site.body.id], equipos: [] }) });
    assert.equal(r.body.success, true, r.text);
    const id = String(r.body.id);
    assert.equal((await offeredSet('1.3.0')).size, 0, 'a site with no workstations yet');
    const members = FLEET.slice(0, 7);
    const assigned = await srv.call('asignar_sede.php', {
      token: admin(),
      form: { device_ids: JSON.stringify(members), sede_id: String(site.body.id) },
    });
    assert.equal(assigned.body.success, true, assigned.text);
    assert.deepEqual(await offeredSet('1.3.0'), new Set(members));
    assert.equal((await rolloutOf('1.3.0')).ofrecida, members.length);

    await rollout('widen', { id, porcentaje: '20' });
    const widened = await offeredSet('1.3.0');
    assert.ok(isSubset(new Set(members), widened) && widened.size > members.length, `${widened.size} after widening`);

    for (const [fields, what] of [
      [{ porcentaje: '10' }, 'a lower percentage'],
      [{ destino: JSON.stringify({ sedes: [], equipos: ['equipo-299'] }) }, 'the site left out'],
    ]) {
      const refused = await rollout('widen', { id, ...fields });
      assert.equal(refused.status, 409, what);
      assert.match(refused.body.message, /solo se amplía/, what);
    }
    assert.deepEqual(await offeredSet('1.3.0'), widened, 'refusals change nothing');
    for (const [fields, status] of [
      [{ id }, 400],
      [{ id, porcentaje: '101' }, 400],
      [{ id: '9999', porcentaje: '50' }, 404],
    ]) {
      assert.equal((await rollout('widen', fields)).status, status, JSON.stringify(fields));
    }
    // A deleted site leaves the rollout; the share stays.
    const gone = await srv.call('sedes.php', { token: admin(), form: { action: 'delete', id: String(site.body.id) } });
    assert.equal(gone.body.success, true, gone.text);
    assert.deepEqual((await rolloutOf('1.3.0')).destino.sedes, []);
    const left = await offeredSet('1.3.0');
    assert.ok(isSubset(left, widened) && members.some((m) => !left.has(m)), 'members only by their site are out');
    assert.equal((await rollout('withdraw', { id })).body.success, true);
  });

  test('pause, resumption and withdrawal: the workstations fall back to the previous release', async () => {
    const r = await publish({ version: '1.4.0', porcentaje: '40' });
    const id = String(r.body.id);
    const members = await offeredSet('1.4.0');
    assert.ok(members.size > 0);
    // A workstation it was never offered to has nothing to report.
    const outsider = FLEET.find((d) => !members.has(d));
    const forged = await report({ device_id: outsider, version: '1.4.0', resultado: 'fallida', motivo: 'x' });
    assert.equal(forged.status, 409, forged.text);
    assert.match(forged.body.message, /no se ofreció a este equipo/);
    assert.equal((await rolloutOf('1.4.0')).fallidas, 0);
    assert.equal(
      (await report({ device_id: [...members][0], version: '1.4.0', resultado: 'instalada', version_actual: '1.4.0' })).status,
      200
    );
    assert.equal((await rollout('pause', { id }, srv.moderator.token)).status, 403, 'administrators only');
    const paused = await rollout('pause', { id });
    assert.equal(paused.body.estado, 'pausada', paused.text);
    assert.equal((await offeredSet('1.4.0')).size, 0);
    assert.equal((await offeredSet('1.1.0')).size, FLEET.length, 'the previous release to every workstation');
    assert.equal((await rolloutOf('1.4.0')).ofrecida, members.size, 'the panel still counts who it reaches');
    assert.equal((await rollout('resume', { id })).body.estado, 'activa');
    assert.deepEqual(await offeredSet('1.4.0'), members);
    assert.equal((await rollout('withdraw', { id })).body.success, true);
    assert.equal((await offeredSet('1.1.0')).size, FLEET.length);
    assert.equal((await rollout('pause', { id })).status, 404, 'withdrawn: nothing to pause');
  });

  test('results count once per workstation and release; failures past the limit stop the rollout', async () => {
    const r = await publish({ version: '1.5.0', porcentaje: '100', max_fallos: '2' });
    const id = String(r.body.id);
    const failed = (device_id, motivo) => report({ device_id, version: '1.5.0', resultado: 'fallida', version_actual: '1.1.0', motivo });
    const installed = (device_id) => report({ device_id, version: 'v1.5.0', resultado: 'instalada', version_actual: '1.5.0' });

    const first = await installed('equipo-001');
    assert.equal(first.body.repetido, false, first.text);
    assert.equal((await installed('equipo-001')).body.repetido, true, 'a resent report');
    assert.equal((await failed('equipo-002', 'signature verification failed')).body.detenida, false);
    assert.equal((await failed('equipo-002', 'signature verification failed')).body.repetido, true);
    assert.equal((await failed('equipo-003', 'signature verification failed')).body.detenida, false, 'two failures: at the limit');
    let d = await rolloutOf('1.5.0');
    assert.deepEqual([d.instaladas, d.fallidas, d.estado], [1, 2, 'activa']);

    const third = await failed('equipo-004', 'Tras reiniciar, el equipo sigue con la versión 1.1.0.');
    assert.equal(third.body.detenida, true, 'three failures: past the limit');
    d = await rolloutOf('1.5.0');
    assert.deepEqual([d.instaladas, d.fallidas, d.estado], [1, 3, 'detenida']);
    assert.deepEqual(d.motivos, [
      { motivo: 'signature verification failed', equipos: 2 },
      { motivo: 'Tras reiniciar, el equipo sigue con la versión 1.1.0.', equipos: 1 },
    ]);
    assert.equal(await manifestFor('equipo-010'), '1.1.0', 'stopped: offered to none');
    assert.equal(await manifestFor(), '1.1.0');

    // A workstation that later installs it counts as installed only.
    await installed('equipo-002');
    d = await rolloutOf('1.5.0');
    assert.deepEqual([d.instaladas, d.fallidas], [2, 2]);
    assert.equal((await rollout('resume', { id })).body.estado, 'activa');
    assert.equal(await manifestFor('equipo-010'), '1.5.0');

    for (const [fields, status, pattern] of [
      [{ device_id: 'nadie', version: '1.5.0', resultado: 'instalada', version_actual: '1.5.0' }, 404, /no está registrado/],
      [{ device_id: 'equipo-005', version: '9.9.9', resultado: 'fallida' }, 404, /ninguna actualización/],
      [{ device_id: 'equipo-005', version: '1.5.0', resultado: 'quizas' }, 400, /instalada o fallida/],
      [{ device_id: 'equipo-005', version: '1.5.0', resultado: 'instalada' }, 400, /versión que el equipo ejecuta/],
      [{ version: '1.5.0', resultado: 'fallida' }, 400, /identificador del equipo/],
    ]) {
      const refused = await report(fields);
      assert.equal(refused.status, status, JSON.stringify(fields));
      assert.match(refused.body.message, pattern);
    }
    assert.deepEqual([(await rolloutOf('1.5.0')).instaladas, (await rolloutOf('1.5.0')).fallidas], [2, 2], 'refusals count nothing');
  });

  test('only administrators read the rollouts', async () => {
    const open = await srv.call('actualizaciones.php', { query: { action: 'list' } });
    assert.ok(open.body.actualizaciones.length > 0);
    assert.ok(open.body.actualizaciones.every((a) => !('distribucion' in a)));
    const staff = await srv.call('actualizaciones.php', { query: { action: 'list' }, token: srv.moderator.token });
    assert.ok(staff.body.actualizaciones.every((a) => !('distribucion' in a)));
  });
});
