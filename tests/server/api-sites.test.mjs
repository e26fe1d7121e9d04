// Sites and targets on the server: administrators name sites and put
// workstations in them; a promotion or a reminder names a target, and a
// workstation that names itself in the list request gets only what targets
// it, while a request that names none gets what it got before targets
// existed. Statistics group by site.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';
import { startServer } from '../lib/server.mjs';

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

const admin = () => srv.admin.token;

async function site(nombre) {
  const r = await srv.call('sedes.php', { token: admin(), form: { action: 'create', nombre } });
  assert.equal(r.body?.success, true, r.text);
  return r.body.id;
}

async function device(nombre) {
  const id = `PC-${nombre.replace(/\W/g, '')}-${Math.random().toString(36).slice(2, 8)}`;
  const r = await srv.call('register_device.php', { form: { device_id: id, nombre, user_code: 'null' } });
  assert.equal(r.status, 200, r.text);
  return id;
}

const assign = (ids, sedeId, token = admin()) =>
  srv.call('asignar_sede.php', { token, form: { device_ids: JSON.stringify(ids), sede_id: String(sedeId ?? '') } });

async function promotion(titulo, destino) {
  const form = { titulo, mensaje: '', intervalo: '5', fijada: '0', modo_programacion: 'rango', multiples_fechas: '[]' };
  if (destino !== undefined) form.destino = typeof destino === 'string' ? destino : JSON.stringify(destino);
  return srv.call('promociones.php', { token: srv.moderator.token, form });
}

/** The list with node:http, which decodes nothing: { status, headers, body: Buffer }. */
function rawList(query, headers = {}) {
  return new Promise((resolve, reject) => {
    const path = `${new URL(srv.apiBase).pathname}/promociones.php${query}`;
    http
      .get({ host: '127.0.0.1', port: srv.port, path, headers }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      })
      .on('error', reject);
  });
}

const titles = async (query) => JSON.parse((await rawList(query)).body).promociones.map((p) => p.titulo);

describe('sites', () => {
  test('names are unique with case and accents aside; renames and refusals are clear', async () => {
    const id = await site('Sucursal Zona 10');
    const cases = [
      [{ action: 'create', nombre: 'sucursal zona 10' }, 409, 'La sede ya existe.'],
      [{ action: 'create', nombre: '   ' }, 400, null],
      [{ action: 'create', nombre: 'x'.repeat(121) }, 400, null],
      [{ action: 'rename', id: '999999', nombre: 'Otra' }, 404, 'La sede no existe.'],
      [{ action: 'delete', id: '999999' }, 404, 'La sede no existe.'],
      [{ action: 'borrar' }, 400, 'Acción no válida.'],
    ];
    for (const [form, status, message] of cases) {
      const r = await srv.call('sedes.php', { token: admin(), form });
      assert.equal(r.status, status, `${JSON.stringify(form)}: ${r.text}`);
      assert.equal(r.body.success, false);
      if (message) assert.equal(r.body.message, message);
    }
    const other = await site('Sucursal Ñuñoa');
    const clash = await srv.call('sedes.php', {
      token: admin(),
      form: { action: 'rename', id: String(other), nombre: 'SUCURSAL ZONA 10' },
    });
    assert.deepEqual([clash.status, clash.body.message], [409, 'Ya existe otra sede con ese nombre.']);
    const renamed = await srv.call('sedes.php', {
      token: admin(),
      form: { action: 'rename', id: String(other), nombre: 'Sucursal Nunoa Centro' },
    });
    assert.equal(renamed.body?.success, true, renamed.text);
    // Moderators read the sites (for their target pickers) but do not change them.
    const asModerator = await srv.call('sedes.php', { token: srv.moderator.token, form: { action: 'create', nombre: 'Nueva' } });
    assert.equal(asModerator.status, 403);
    const list = await srv.call('sedes.php', { token: srv.moderator.token });
    assert.equal(list.body?.success, true, list.text);
    const names = list.body.sedes.map((s) => s.nombre);
    assert.ok(names.includes('Sucursal Zona 10') && names.includes('Sucursal Nunoa Centro'), names.join());
    assert.ok(list.body.sedes.find((s) => s.id === id).equipos === 0);
  });

  test('several workstations are assigned at once, all or nothing, and leave their site', async () => {
    const sede = await site('Sucursal Mixco');
    const a = await device('Caja 1');
    const b = await device('Caja 2');
    const ok = await assign([a, b], sede);
    assert.equal(ok.body?.success, true, ok.text);
    assert.equal(ok.body.message, '2 equipos asignados a la sede.');
    // One unknown id: refused, and nothing changed for the other.
    const c = await device('Caja 3');
    const refused = await assign([c, 'no-registrado'], sede);
    assert.equal(refused.status, 404, refused.text);
    const nowhere = await assign([a], 999999);
    assert.deepEqual([nowhere.status, nowhere.body.message], [404, 'La sede no existe.']);
    assert.equal((await assign([a], sede, srv.moderator.token)).status, 403);
    const listed = (await srv.call('get_dispositivos.php', { token: admin() })).body.dispositivos;
    const of = (id) => listed.find((d) => d.device_id === id);
    assert.deepEqual([of(a).sede_id, of(a).sede, of(b).sede_id, of(c).sede_id], [sede, 'Sucursal Mixco', sede, null]);
    const out = await assign([b], null);
    assert.equal(out.body.message, 'Equipo quitado de su sede.');
    const after = (await srv.call('get_dispositivos.php', { token: admin() })).body.dispositivos;
    assert.equal(after.find((d) => d.device_id === b).sede_id, null);
    assert.equal((await srv.call('sedes.php', { token: admin() })).body.sedes.find((s) => s.id === sede).equipos, 1);
  });
});

describe('targeted promotions', () => {
  test('each workstation gets the promotions for all and those that target it; no name gets all', async () => {
    // With nothing targeted yet, a workstation that names itself gets the
    // very bytes everyone else gets.
    const plainPromo = await promotion('Para todos');
    assert.equal(plainPromo.body?.success, true, plainPromo.text);
    const untargeted = await rawList('?_t=1', { 'accept-encoding': 'br' });
    const named = await rawList('?_t=1&device_id=PC-cualquiera', { 'accept-encoding': 'br' });
    assert.deepEqual(named.body, untargeted.body);
    assert.equal(named.headers.etag, untargeted.headers.etag);
    assert.equal(JSON.parse(zlib.brotliDecompressSync(untargeted.body)).promociones[0].destino, undefined);

    const zona = await site('Sucursal Zona 4');
    const norte = await site('Sucursal Norte');
    const inZona = await device('Zona 4 Caja');
    const inNorte = await device('Norte Caja');
    const loose = await device('Sin sede');
    await assign([inZona], zona);
    await assign([inNorte], norte);
    assert.equal((await promotion('Solo Zona 4', { sedes: [zona] })).body?.success, true);
    assert.equal((await promotion('Zona 4 y una caja', { sedes: [zona], equipos: [loose] })).body?.success, true);

    const cases = [
      [inZona, ['Para todos', 'Solo Zona 4', 'Zona 4 y una caja']],
      [inNorte, ['Para todos']],
      [loose, ['Para todos', 'Zona 4 y una caja']],
      ['PC-nunca-registrado', ['Para todos']],
    ];
    // The first answer for a set of targets goes out as it is; its
    // compressions follow, made off the request, and then carry the same
    // bytes (asked again until they are there, within a generous limit).
    const plain = await rawList(`?_t=4&device_id=${inZona}`, { 'accept-encoding': 'br' });
    let compressed = plain;
    for (const until = Date.now() + 20000; compressed.headers['content-encoding'] !== 'br' && Date.now() < until;) {
      await new Promise((r) => setImmediate(r));
      compressed = await rawList(`?_t=4&device_id=${inZona}`, { 'accept-encoding': 'br' });
    }
    assert.equal(compressed.headers['content-encoding'], 'br');
    const text = plain.headers['content-encoding'] === 'br' ? zlib.brotliDecompressSync(plain.body) : plain.body;
    assert.deepEqual(zlib.brotliDecompressSync(compressed.body), text);
    for (const [id, expected] of cases) {
      assert.deepEqual(await titles(`?_t=2&device_id=${id}`), expected, id);
      // A query written with escapes takes the general path, to the same list.
      const general = await srv.call('promociones.php', { query: { device_id: id, extra: 'a b' } });
      assert.deepEqual(
        general.body.promociones.map((p) => p.titulo),
        expected,
        `${id} (general path)`
      );
    }
    // No device named: the whole list, targets shown for the editors.
    const all = JSON.parse((await rawList('?_t=3')).body).promociones;
    assert.deepEqual(all.find((p) => p.titulo === 'Zona 4 y una caja').destino, { sedes: [zona], equipos: [loose] });
    assert.ok(all.some((p) => p.titulo === 'Solo Zona 4'));

    // Workstations with the same targets share one answer and its tag; a move
    // to another site changes what the workstation gets.
    const twin = await device('Zona 4 Caja 2');
    await assign([twin], zona);
    const [x, y] = [await rawList(`?device_id=${inZona}`), await rawList(`?device_id=${twin}`)];
    assert.equal(x.headers.etag, y.headers.etag);
    assert.deepEqual(x.body, y.body);
    const revalidated = await rawList(`?device_id=${twin}`, { 'if-none-match': x.headers.etag });
    assert.equal(revalidated.status, 304);
    await assign([twin], norte);
    assert.ok(!(await titles(`?device_id=${twin}`)).includes('Solo Zona 4'));
    assert.notEqual((await rawList(`?device_id=${twin}`, { 'if-none-match': x.headers.etag })).status, 304);
  });

  test('an edit changes or clears the target; a bad target is refused and saves nothing', async () => {
    const sede = await site('Sucursal Edición');
    const member = await device('Edición Caja');
    await assign([member], sede);
    const created = await promotion('Edición dirigida', { equipos: ['PC-otro'] });
    const id = created.body.id;
    assert.ok(!(await titles(`?device_id=${member}`)).includes('Edición dirigida'));
    const edit = (destino) => srv.call('edit_promocion.php', { token: srv.moderator.token, form: { id: String(id), destino } });
    assert.equal((await edit(JSON.stringify({ sedes: [sede] }))).body?.success, true);
    assert.ok((await titles(`?device_id=${member}`)).includes('Edición dirigida'));
    const refusals = [
      [JSON.stringify({ sedes: [999999] }), 'Una de las sedes elegidas ya no existe; actualiza la lista.'],
      [JSON.stringify({ sedes: [], equipos: [] }), 'Elige al menos una sede o un equipo, o envía a todos los equipos.'],
      [JSON.stringify({ sedes: ['1'] }), 'Las sedes del destino no son válidas.'],
      [JSON.stringify({ equipos: ['a\u0001b'] }), 'Los equipos del destino no son válidos.'],
      ['[1, 2]', 'El destino debe indicar sedes o equipos.'],
    ];
    for (const [destino, message] of refusals) {
      const r = await edit(destino);
      assert.deepEqual([r.status, r.body.message], [400, message], destino);
    }
    const creation = await promotion('Nunca guardada', { sedes: [999999] });
    assert.equal(creation.status, 400);
    assert.ok(!(await titles('')).includes('Nunca guardada'));
    // The target survived the refusals; "todos" clears it.
    assert.deepEqual(JSON.parse((await rawList('')).body).promociones.find((p) => p.id === id).destino, { sedes: [sede], equipos: [] });
    assert.equal((await edit('todos')).body?.success, true);
    assert.ok((await titles(`?device_id=${await device('Cualquiera')}`)).includes('Edición dirigida'));

    // A site in a promotion's target is not deleted; once free, it is, and its
    // workstations are left without a site.
    const busy = await promotion('Bloquea la sede', { sedes: [sede] });
    const del = () => srv.call('sedes.php', { token: admin(), form: { action: 'delete', id: String(sede) } });
    const refused = await del();
    assert.deepEqual(
      [refused.status, refused.body.message],
      [409, 'La sede está en el destino de 1 promoción; quítala de ahí antes de borrarla.']
    );
    await srv.call('delete_promocion.php', { token: srv.moderator.token, form: { id: String(busy.body.id) } });
    assert.equal((await del()).body?.success, true);
    const listed = (await srv.call('get_dispositivos.php', { token: admin() })).body.dispositivos;
    assert.equal(listed.find((d) => d.device_id === member).sede_id, null);
  });
});

test('reminders: a workstation gets those that target it; targets survive a restart', async () => {
  const sede = await site('Sucursal Recordatorios');
  const member = await device('Recordatorios Caja');
  const outsider = await device('Otra Caja');
  await assign([member], sede);
  const expiry = new Date(Date.now() + 3600e3).toISOString();
  const create = (mensaje, destino) =>
    srv.call('crear_recordatorio.php', {
      token: srv.moderator.token,
      json: { mensaje, fecha_expiracion: expiry, duracion_pantalla: 0, ...(destino ? { destino } : {}) },
    });
  const forAll = await create('Para todas las cajas');
  const forSite = await create('Solo la sucursal', JSON.stringify({ sedes: [sede] }));
  assert.equal(forAll.body?.success, true, forAll.text);
  assert.deepEqual(forSite.body.recordatorio.destino, { sedes: [sede], equipos: [] });
  assert.equal(forAll.body.recordatorio.destino, undefined);
  await srv.restart();
  const texts = async (query) =>
    (await srv.call('get_recordatorios_activos.php', { query })).body.recordatorios
      .map((r) => r.mensaje)
      .filter((m) => m.startsWith('Para todas') || m.startsWith('Solo la'));
  assert.deepEqual(await texts({ device_id: member }), ['Solo la sucursal', 'Para todas las cajas']);
  assert.deepEqual(await texts({ device_id: outsider }), ['Para todas las cajas']);
  assert.deepEqual(await texts({}), ['Solo la sucursal', 'Para todas las cajas']);
  // A reminder in force holds its site too.
  const del = await srv.call('sedes.php', { token: admin(), form: { action: 'delete', id: String(sede) } });
  assert.deepEqual(
    [del.status, del.body.message],
    [409, 'La sede está en el destino de 1 recordatorio vigente; quítala de ahí antes de borrarla.']
  );
});

test('statistics group by the site each workstation belongs to', async () => {
  const sede = await site('Sucursal Estadística');
  const [a, b, c] = [await device('Est A'), await device('Est B'), await device('Est C')];
  await assign([a, b], sede);
  const promo = (await promotion('Medida por sede')).body.id;
  const hour = Math.floor(Date.now() / 3600e3) * 3600;
  for (const [id, n] of [
    [a, 3],
    [b, 4],
    [c, 5],
  ]) {
    const r = await srv.call('registrar_impresiones.php', {
      json: { device_id: id, lote: `l-${id}`, impresiones: [{ promocion_id: promo, hora: hour, impresiones: n, segundos: n * 10 }] },
    });
    assert.equal(r.body?.success, true, r.text);
  }
  const day = new Date((hour - 6 * 3600) * 1000).toISOString().slice(0, 10);
  const r = await srv.call('get_estadisticas.php', { token: admin(), query: { desde: day, hasta: day, agrupar: 'sede' } });
  assert.equal(r.body?.success, true, r.text);
  const groups = Object.fromEntries(r.body.grupos.map((g) => [g.nombre, [g.impresiones, g.equipos]]));
  assert.deepEqual(groups['Sucursal Estadística'], [7, 2]);
  assert.deepEqual(groups['Sin sede'], [5, 1]);
  const bad = await srv.call('get_estadisticas.php', { token: admin(), query: { desde: day, hasta: day, agrupar: 'region' } });
  assert.equal(bad.body.message, 'La agrupación debe ser por laboratorio, promoción, sede o equipo.');
});
