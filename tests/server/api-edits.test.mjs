// Everyday edits over HTTP: saves based on an old version are refused while
// saves without a version behave as before, administrators edit accounts and
// rename laboratories, and a ticket's answer reaches only the workstation
// that filed it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

const admin = () => srv.admin.token;
const one = async (id) => (await srv.call('promociones.php', { query: { id } })).body.promociones[0];
const list = async () => (await srv.call('promociones.php', { query: { _t: Date.now() } })).body.promociones;

describe('promotion versions', () => {
  test('a stale save is refused with 409 and changes nothing; the list and one answer carry the version', async () => {
    const created = await srv.call('promociones.php', { token: admin(), form: { titulo: 'Original', mensaje: 'm' } });
    const id = created.body.id;
    assert.equal(created.body.promocion.version, 1);
    const edit = (fields) => srv.call('edit_promocion.php', { token: srv.moderator.token, form: { id, ...fields } });

    const a = await edit({ titulo: 'De A', url_externa: 'https://a.example', version: 1 });
    assert.equal(a.body.success, true, a.text);
    assert.equal(a.body.promocion.version, 2);
    assert.equal((await list()).find((p) => p.id === id).version, 2, 'the cached list follows');

    const b = await edit({ mensaje: 'De B', version: 1 });
    assert.equal(b.status, 409);
    assert.equal(b.body.success, false);
    assert.match(b.body.message, /Otra persona guardó cambios en esta promoción/);
    const kept = await one(id);
    assert.deepEqual([kept.titulo, kept.url_externa, kept.mensaje, kept.version], ['De A', 'https://a.example', 'm', 2]);

    // A stale save with a picture leaves no file behind.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
    const withPicture = await edit({ titulo: 'Con foto', version: 1, imagen: { data: png, name: 'a.png', type: 'image/png' } });
    assert.equal(withPicture.status, 409);
    assert.equal((await one(id)).imagen_webp, null);

    // An older page sends no version: stored as before.
    const older = await edit({ mensaje: 'Sin versión' });
    assert.equal(older.body.success, true, older.text);
    assert.equal((await one(id)).version, 3);
    const bad = await edit({ mensaje: 'x', version: 'dos' });
    assert.equal(bad.status, 400);
  });
});

describe('accounts', () => {
  test('role change and password reset; the old password and the account’s sessions stop working', async () => {
    const ana = await srv.createUser('ana', 'moderador');
    const update = (fields, token = admin()) => srv.call('update_usuario.php', { token, json: { user_id: String(ana.id), ...fields } });
    const version = async () => (await srv.call('get_usuarios.php', { token: admin() })).body.usuarios.find((u) => u.id === ana.id).version;
    assert.equal(await version(), 1);

    const promoted = await update({ role: 'administrador', version: 1 });
    assert.equal(promoted.body.success, true, promoted.text);
    assert.equal(promoted.body.usuario.role, 'administrador');
    const who = await srv.call('get_usuarios.php', { token: ana.token });
    assert.equal(who.body.success, true, 'the new role counts at once, on the session already open');

    const stale = await update({ password: 'otra-clave-larga', version: 1 });
    assert.equal(stale.status, 409);
    assert.match(stale.body.message, /Otra persona guardó cambios en esta cuenta/);
    assert.equal((await srv.call('login.php', { json: { username: 'ana', password: ana.password } })).body.success, true);

    const reset = await update({ password: 'otra-clave-larga', version: 2 });
    assert.equal(reset.body.success, true, reset.text);
    assert.equal((await srv.call('get_usuarios.php', { token: ana.token })).status, 401, 'her sessions ended');
    assert.equal((await srv.call('login.php', { json: { username: 'ana', password: ana.password } })).status, 401);
    assert.equal((await srv.call('login.php', { json: { username: 'ana', password: 'otra-clave-larga' } })).body.success, true);
    assert.equal(await version(), 3);

    const cases = [
      { what: 'a moderator', fields: { role: 'moderador' }, token: () => srv.moderator.token, status: 403 },
      { what: 'nothing to change', fields: {}, status: 400, message: /nuevo rol o la nueva contraseña/ },
      { what: 'an unknown role', fields: { role: 'jefe' }, status: 400 },
      { what: 'a short password', fields: { password: 'corta' }, status: 400, message: /al menos 8/ },
      { what: 'an unknown account', fields: { role: 'moderador' }, id: 99999, status: 404 },
      { what: 'one’s own role', fields: { role: 'moderador' }, id: () => srv.admin.id, status: 409, message: /propio rol/ },
    ];
    for (const c of cases) {
      const id = typeof c.id === 'function' ? c.id() : (c.id ?? ana.id);
      const r = await srv.call('update_usuario.php', { token: (c.token || admin)(), json: { user_id: String(id), ...c.fields } });
      assert.equal(r.status, c.status, `${c.what}: ${r.text}`);
      if (c.message) assert.match(r.body.message, c.message, c.what);
    }

    // One's own password: the session in use stays, the others end.
    const elsewhere = await srv.login('admin', srv.admin.password);
    const own = await srv.call('update_usuario.php', {
      token: admin(),
      json: { user_id: String(srv.admin.id), password: 'nueva-clave-admin' },
    });
    assert.equal(own.body.success, true, own.text);
    assert.equal((await srv.call('get_usuarios.php', { token: admin() })).body.success, true);
    assert.equal((await srv.call('get_usuarios.php', { token: elsewhere.token })).status, 401);
    srv.admin.password = 'nueva-clave-admin';
  });
});

describe('laboratories', () => {
  test('administrators rename; duplicates and stale saves are refused; promotions show the new name', async () => {
    const make = async (nombre) =>
      (await srv.call('laboratorios.php', { token: admin(), query: { action: 'create' }, form: { nombre } })).body.id;
    const lab = await make('Ábaco');
    await make('Beta');
    const promo = (await srv.call('promociones.php', { token: admin(), form: { titulo: 'Del lab', laboratorio_id: lab } })).body.id;
    const rename = (fields, token = admin()) =>
      srv.call('laboratorios.php', { token, query: { action: 'rename' }, form: { id: lab, ...fields } });
    const labs = async () => (await srv.call('laboratorios.php', { token: admin(), query: { action: 'list' } })).body.laboratorios;
    assert.equal((await labs()).find((l) => l.id === lab).version, 1);

    assert.equal((await rename({ nombre: 'Abaco Norte', version: 1 }, srv.moderator.token)).status, 403);
    const dup = await rename({ nombre: 'BETA', version: 1 });
    assert.equal(dup.status, 409);
    assert.match(dup.body.message, /Ya existe un laboratorio/);
    const done = await rename({ nombre: 'Ábaco Norte', version: 1 });
    assert.equal(done.body.success, true, done.text);
    assert.equal((await list()).find((p) => p.id === promo).laboratorio_nombre, 'Ábaco Norte', 'the cached promotion list follows');
    const stale = await rename({ nombre: 'Ábaco Sur', version: 1 });
    assert.equal(stale.status, 409);
    assert.match(stale.body.message, /Otra persona guardó cambios en este laboratorio/);
    assert.deepEqual(
      (await labs()).map((l) => [l.nombre, l.version]),
      [
        ['Ábaco Norte', 2],
        ['Beta', 1],
      ]
    );
    assert.equal((await rename({ nombre: '  ' })).status, 400);
  });
});

describe('ticket answers', () => {
  test('the filing workstation reads the answer with its key; nobody else does', async () => {
    const filed = await srv.call('create_soporte.php', { form: { nombre: 'Caja 3', descripcion: 'No imprime' } });
    assert.equal(filed.body.success, true, filed.text);
    const { id, clave } = filed.body;
    assert.match(clave, /^[A-Za-z0-9_-]{43}$/);
    const mine = (tickets) => srv.call('mis_soportes.php', { json: { tickets } });

    let r = await mine([{ id, clave }]);
    assert.deepEqual(
      r.body.tickets.map((t) => [t.id, t.estado, t.respuesta]),
      [[id, 'nuevo', null]]
    );

    assert.equal((await srv.call('update_soporte.php', { json: { id, respuesta: 'Cambiamos el tóner' } })).status, 401);
    const empty = await srv.call('update_soporte.php', { token: admin(), json: { id, respuesta: '   ' } });
    assert.equal(empty.status, 400);
    const answered = await srv.call('update_soporte.php', {
      token: admin(),
      json: { id, respuesta: 'Cambiamos el tóner', estado: 'resuelto' },
    });
    assert.equal(answered.body.success, true, answered.text);

    r = await mine([{ id, clave }, { id, clave: 'adivinada' }, { id: id + 1, clave }, 'basura']);
    assert.equal(r.body.tickets.length, 1, 'only the matching pair answers');
    const [t] = r.body.tickets;
    assert.deepEqual([t.estado, t.respuesta], ['resuelto', 'Cambiamos el tóner']);
    assert.ok(Number.isFinite(Date.parse(t.respondido)), t.respondido);
    const staff = (await srv.call('get_soportes.php', { token: admin() })).body.data.find((x) => x.id === id);
    assert.equal(staff.respuesta, 'Cambiamos el tóner');

    assert.equal((await mine('no es una lista')).status, 400);
    assert.equal((await mine(Array.from({ length: 51 }, () => ({ id, clave })))).status, 400);
    // The state change alone keeps working as before.
    const reopened = await srv.call('update_soporte.php', { token: admin(), json: { id, estado: 'nuevo' } });
    assert.equal(reopened.body.success, true);
    assert.equal((await mine([{ id, clave }])).body.tickets[0].respuesta, 'Cambiamos el tóner');
  });
});
