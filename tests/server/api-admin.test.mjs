// The administrators' panels and the workstation requests behind them:
// users, laboratories, releases and the update manifest, support tickets,
// devices, interventions, broadcast images, reminders and the exit password.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { download, fakeWindowsInstaller, image, linuxExecutable, minisignKey, noisyJpeg, zipOf, zipRenamed } from './fixtures.mjs';

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

const admin = () => srv.admin.token;

describe('users', () => {
  test('create, list, and the refusals of deletion', async () => {
    const created = await srv.call('create_usuario.php', {
      token: admin(),
      json: { creator_id: srv.admin.id, username: 'carlos', password: 'secreto-largo', role: 'moderador' },
    });
    assert.equal(created.body.success, true, created.text);
    const dup = await srv.call('create_usuario.php', {
      token: admin(),
      json: { creator_id: srv.admin.id, username: 'CARLOS', password: 'secreto-largo', role: 'moderador' },
    });
    assert.equal(dup.status, 409);
    // Letter case aside beyond ASCII too: "Ábaco" after "ábaco" is the same name.
    const first = await srv.call('create_usuario.php', {
      token: admin(),
      json: { creator_id: srv.admin.id, username: 'ábaco', password: 'secreto-largo', role: 'moderador' },
    });
    assert.equal(first.body.success, true, first.text);
    for (const username of ['Ábaco', 'ÁBACO']) {
      const again = await srv.call('create_usuario.php', {
        token: admin(),
        json: { creator_id: srv.admin.id, username, password: 'secreto-largo', role: 'moderador' },
      });
      assert.equal(again.status, 409, `${username}: ${again.text}`);
    }
    // An accent is no letter case: "abaco" is another name.
    const accentless = await srv.call('create_usuario.php', {
      token: admin(),
      json: { creator_id: srv.admin.id, username: 'abaco', password: 'secreto-largo', role: 'moderador' },
    });
    assert.equal(accentless.body.success, true, accentless.text);

    const list = await srv.call('get_usuarios.php', { token: admin(), query: { requester_id: srv.admin.id } });
    assert.deepEqual(
      list.body.usuarios.map((u) => [u.username, u.role]),
      [
        ['admin', 'administrador'],
        ['moderadora', 'moderador'],
        ['carlos', 'moderador'],
        ['ábaco', 'moderador'],
        ['abaco', 'moderador'],
      ]
    );
    assert.ok(list.body.usuarios.every((u) => !('password_hash' in u) && !('password' in u)));

    // The new account logs in with its password.
    assert.equal((await srv.call('login.php', { json: { username: 'carlos', password: 'secreto-largo' } })).body.success, true);

    const del = (user_id, token = admin()) =>
      srv.call('delete_usuario.php', { token, json: { requester_id: srv.admin.id, user_id: String(user_id) } });
    const self = await del(srv.admin.id);
    assert.equal(self.status, 409);
    assert.match(self.body.message, /propia cuenta/);

    // A second administrator may not delete the first once it is the last one.
    const other = await srv.createUser('segunda', 'administrador');
    assert.equal((await del(other.id)).body.success, true);
    const again = await srv.createUser('tercera', 'administrador');
    assert.equal((await del(srv.admin.id, again.token)).body.success, true, 'one of two administrators may go');
    const last = await del(again.id, again.token);
    assert.equal(last.status, 409, 'self');
    srv.admin = await srv.createUser('admin', 'administrador');
    assert.equal((await del(again.id)).body.success, true);
    const lone = await srv.createUser('cuarta', 'moderador');
    assert.equal((await del(lone.id)).body.success, true);
    assert.equal((await del(lone.id)).status, 404);
    // The deleted account's session is gone with it.
    assert.equal((await srv.call('get_notificaciones.php', { token: lone.token })).status, 401);
  });

  test('bad accounts are refused', async () => {
    for (const [body, pattern] of [
      [{ username: 'ab', password: 'secreto-largo', role: 'moderador' }, /al menos 3/],
      [{ username: 'dolores', password: 'corta', role: 'moderador' }, /al menos 8/],
      [{ username: 'dolores', password: 'secreto-largo', role: 'root' }, /rol/],
      [{ password: 'secreto-largo', role: 'moderador' }, /^Falta el nombre de usuario\.$/],
    ]) {
      const r = await srv.call('create_usuario.php', { token: admin(), json: { creator_id: srv.admin.id, ...body } });
      assert.equal(r.status, 400, r.text);
      assert.match(r.body.message, pattern);
    }
  });
});

describe('laboratories', () => {
  test('create, list with who registered it, search ignoring letter case and accents', async () => {
    for (const nombre of ['Ábaco Farma', 'Bayer', 'abacus labs']) {
      const r = await srv.call('laboratorios.php', {
        query: { action: 'create' },
        token: srv.moderator.token,
        form: { nombre, created_by: srv.moderator.id },
      });
      assert.equal(r.body.success, true, r.text);
    }
    for (const nombre of ['BAYER', 'abaco farma']) {
      const dup = await srv.call('laboratorios.php', { query: { action: 'create' }, token: admin(), form: { nombre } });
      assert.equal(dup.status, 409, nombre);
    }
    const list = await srv.call('laboratorios.php', { query: { action: 'list' }, token: admin() });
    assert.deepEqual(
      list.body.laboratorios.map((l) => [l.nombre, l.registrado_por]),
      [
        ['Ábaco Farma', 'moderadora'],
        ['abacus labs', 'moderadora'],
        ['Bayer', 'moderadora'],
      ]
    );

    const search = async (q) =>
      (await srv.call('laboratorios.php', { query: { action: 'search', q }, token: admin() })).body.laboratorios.map((l) => l.nombre);
    for (const [q, expected] of [
      ['ÁBACO', ['Ábaco Farma']],
      ['abaco', ['Ábaco Farma']],
      ['AB', ['Ábaco Farma', 'abacus labs']],
      ['yer', ['Bayer']],
      ['labs', ['abacus labs']],
      ['%', []],
      ['  ', []],
    ])
      assert.deepEqual(await search(q), expected, q);
    const first = (await srv.call('laboratorios.php', { query: { action: 'search', q: 'bay' }, token: admin() })).body.laboratorios[0];
    assert.equal(typeof first.id, 'number');
  });
});

describe('releases and the update manifest', () => {
  let key;
  before(() => {
    key = minisignKey();
  });
  after(() => key.dispose());

  const publish = (fields, file) =>
    srv.call('actualizaciones.php', {
      query: { action: 'create' },
      token: admin(),
      form: { user_id: srv.admin.id, notas: 'Notas', ...fields, ...(file ? { zip: { data: file, name: 'x.zip' } } : {}) },
    });

  test('no release yet: the manifest answers 204', async () => {
    const res = await fetch(`${srv.apiBase}/uploads/updater.json`);
    assert.equal(res.status, 204);
  });

  test('packages are recognised by content and the manifest follows the newest', async () => {
    const cases = [
      {
        version: '1.8.0',
        data: zipOf({ 'setup.exe': { data: fakeWindowsInstaller } }),
        target: 'windows-x86_64',
        sig: (s) => Buffer.from(s).toString('base64'),
      },
      {
        version: 'v1.9.0-beta.1',
        data: zipOf({ 'orbia/orbia-rivevurerer': { data: linuxExecutable(), mode: 0o755 } }),
        target: 'linux-x86_64',
        sig: (s) => s,
      },
      { version: '1.9.0', data: fakeWindowsInstaller, target: 'windows-x86_64', sig: (s) => s },
    ];
    for (const c of cases) {
      const sigText = key.sign(c.data);
      const r = await publish({ version: c.version, firma: c.sig(sigText), notas: `Notas ${c.version}` }, c.data);
      assert.equal(r.body.success, true, `${c.version}: ${r.text}`);
      assert.equal(r.body.plataforma, c.target);

      const m = await (await fetch(`${srv.apiBase}/uploads/updater.json`)).json();
      assert.equal(m.version, c.version.replace(/^v/, ''));
      assert.equal(m.notes, `Notas ${c.version}`);
      assert.match(m.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
      assert.deepEqual(Object.keys(m.platforms), [c.target]);
      const entry = m.platforms[c.target];
      // The manifest's signature is base64 of the whole signature file, and
      // the package behind its url verifies with it.
      const sigFile = Buffer.from(entry.signature, 'base64').toString('utf8');
      assert.equal(sigFile.trim(), sigText.trim());
      const pkg = await download(entry.url);
      assert.equal(pkg.status, 200);
      assert.ok(key.verify(pkg.bytes, sigFile));
    }
    const list = await srv.call('actualizaciones.php', { query: { action: 'list' } });
    assert.deepEqual(
      list.body.actualizaciones.map((a) => a.version),
      ['1.9.0', '1.9.0-beta.1', '1.8.0']
    );
    assert.ok(list.body.actualizaciones.every((a) => a.created_at && 'notas' in a));
  });

  test('refusals: not a version, not newer, not a package, not a signature', async () => {
    const good = zipOf({ 'setup.exe': { data: fakeWindowsInstaller } });
    const sig = key.sign(good);
    for (const [fields, file, status, pattern] of [
      [{ version: '1.10', firma: sig }, good, 400, /MAYOR\.MENOR\.PARCHE/],
      [{ version: '1.9.0', firma: sig }, good, 409, /no es más reciente/],
      [{ version: '1.8.5', firma: sig }, good, 409, /no es más reciente/],
      [{ version: '2.0.0', firma: sig }, zipOf({ 'leeme.txt': { data: 'hola' } }), 415, /no contiene/],
      [{ version: '2.0.0', firma: sig }, Buffer.from('%PDF-1.4 no soy un instalador'), 415, /no reconocido/],
      [
        { version: '2.0.0', firma: sig },
        zipOf({ 'a.exe': { data: fakeWindowsInstaller }, 'b/orbia': { data: linuxExecutable(), mode: 0o755 } }),
        415,
        /varias plataformas/,
      ],
      [{ version: '2.0.0', firma: 'no es una firma=' }, good, 400, /Minisign/],
      [{ version: '2.0.0', firma: sig }, null, 400, /zip/],
    ]) {
      const r = await publish(fields, file);
      assert.equal(r.status, status, r.text);
      assert.match(r.body.message, pattern);
    }
    const m = await (await fetch(`${srv.apiBase}/uploads/updater.json`)).json();
    assert.equal(m.version, '1.9.0', 'refused uploads leave the manifest alone');
  });

  test('packages the widget would refuse to unpack, and signatures that are not Minisign, are refused', async () => {
    const exe = { data: fakeWindowsInstaller };
    const good = zipOf({ 'setup.exe': exe });
    const sigLines = key.sign(good).split('\n');
    const badSignatures = [
      ['only the two comment lines', `${sigLines[0]}\ntrusted comment: hola\n`],
      ['a signature line of the wrong length', [sigLines[0], Buffer.alloc(40).toString('base64'), sigLines[2], sigLines[3]].join('\n')],
      [
        'an unknown algorithm',
        [
          sigLines[0],
          Buffer.concat([Buffer.from('XX'), Buffer.from(sigLines[1], 'base64').subarray(2)]).toString('base64'),
          sigLines[2],
          sigLines[3],
        ].join('\n'),
      ],
      ['no global signature', sigLines.slice(0, 3).join('\n')],
      ['lines after the global signature', `${sigLines.slice(0, 4).join('\n')}\nmás texto\n`],
    ];
    for (const [name, firma] of badSignatures) {
      for (const form of [firma, Buffer.from(firma).toString('base64')]) {
        const r = await publish({ version: '2.0.0', firma: form }, good);
        assert.equal(r.status, 400, `${name}: ${r.text}`);
        assert.match(r.body.message, /Minisign/, name);
      }
    }
    const badZips = [
      ['a ".." entry', zipRenamed({ 'xx/setup.exe': exe }, { 'xx/setup.exe': '../setup.exe' })],
      ['an absolute entry', zipRenamed({ '_abs/setup.exe': exe }, { '_abs/setup.exe': '/abs/setup.exe' })],
      ['a symbolic link', zipOf({ 'setup.exe': exe, enlace: { link: '/etc/passwd' } })],
    ];
    for (const [name, data] of badZips) {
      const r = await publish({ version: '2.0.0', firma: key.sign(data) }, data);
      assert.equal(r.status, 415, `${name}: ${r.text}`);
      assert.match(r.body.message, /rechazarían este ZIP/, name);
    }
    const m = await (await fetch(`${srv.apiBase}/uploads/updater.json`)).json();
    assert.equal(m.version, '1.9.0');
  });

  test('administrators withdraw releases; the manifest falls back to the newest left, then to nothing', async () => {
    const pkg = zipOf({ 'setup.exe': { data: fakeWindowsInstaller } });
    assert.equal((await publish({ version: '2.1.0', firma: key.sign(pkg) }, pkg)).body.success, true);
    const manifest = async () => {
      const res = await fetch(`${srv.apiBase}/uploads/updater.json`);
      return res.status === 204 ? null : (await res.json()).version;
    };
    const withdraw = (fields, token = admin()) => srv.call('actualizaciones.php', { query: { action: 'withdraw' }, token, form: fields });
    assert.equal(await manifest(), '2.1.0');

    const refused = [
      [{ version: '2.1.0' }, srv.moderator.token, 403],
      [{ version: '7.0.0' }, admin(), 404],
      [{}, admin(), 400],
    ];
    for (const [fields, token, status] of refused) assert.equal((await withdraw(fields, token)).status, status, JSON.stringify(fields));
    assert.equal(await manifest(), '2.1.0');

    const byVersion = await withdraw({ version: 'v2.1.0' });
    assert.equal(byVersion.body.success, true, byVersion.text);
    assert.equal(await manifest(), '1.9.0');
    assert.equal((await withdraw({ version: '2.1.0' })).status, 404, 'already withdrawn');
    // Its package is gone, and its version is never published again with other contents.
    const listed = async () => (await srv.call('actualizaciones.php', { query: { action: 'list' } })).body.actualizaciones;
    assert.deepEqual(
      (await listed()).map((a) => a.version),
      ['1.9.0', '1.9.0-beta.1', '1.8.0']
    );
    assert.equal((await publish({ version: '2.1.0', firma: key.sign(pkg) }, pkg)).status, 409);

    for (const r of await listed()) assert.equal((await withdraw({ id: String(r.id) })).body.success, true);
    assert.equal(await manifest(), null, 'no release left: nothing to install');
    assert.deepEqual(await listed(), []);
  });

  test("with the fleet's public key configured, only signatures by its secret key are published", async () => {
    const other = minisignKey();
    const keyed = await startServer({ env: { ORBIA_UPDATE_PUBLIC_KEY: key.publicKeyBase64() } });
    try {
      const pkg = zipOf({ 'setup.exe': { data: fakeWindowsInstaller } });
      const send = (firma) =>
        keyed.call('actualizaciones.php', {
          query: { action: 'create' },
          token: keyed.admin.token,
          form: { version: '3.0.0', notas: '', firma, zip: { data: pkg, name: 'x.zip' } },
        });
      for (const [name, firma] of [
        ['another key', other.sign(pkg)],
        ['the right key over other bytes', key.sign(Buffer.concat([pkg, Buffer.from([0])]))],
      ]) {
        const r = await send(firma);
        assert.equal(r.status, 400, `${name}: ${r.text}`);
        assert.match(r.body.message, /clave de actualización/, name);
      }
      assert.equal((await fetch(`${keyed.apiBase}/uploads/updater.json`)).status, 204);
      const r = await send(key.sign(pkg));
      assert.equal(r.body.success, true, r.text);
    } finally {
      other.dispose();
      await keyed.close();
    }
  });

  test('a public key that is not one stops the server at start with the setting named', async () => {
    const started = await startServer({ users: false, env: { ORBIA_UPDATE_PUBLIC_KEY: 'bm8gZXMgdW5hIGNsYXZl' } }).then(
      (s) => s,
      (e) => e
    );
    if (!(started instanceof Error)) {
      await started.close();
      assert.fail('the server started with a key that is not one');
    }
    assert.match(started.message, /update_public_key/);
  });
});

describe('support tickets', () => {
  test('photo limits, complete photo URL, list in data, resolve by URL-encoded form', async () => {
    const limit = 5 * 1024 * 1024;
    const base = noisyJpeg(1400, 1400);
    assert.ok(base.length < limit, `fixture ${base.length} must stay under the limit`);
    // JPEG decoders stop at the end-of-image marker: padding makes exact sizes.
    const exact = Buffer.concat([base, Buffer.alloc(limit - base.length)]);
    const over = Buffer.concat([exact, Buffer.from([0])]);

    const send = (extra) => srv.call('create_soporte.php', { form: { nombre: 'Ana', descripcion: 'No abre', ...extra } });
    const ok = await send({ foto: { data: exact, name: 'captura.jpg', type: 'image/jpeg' } });
    assert.equal(ok.body.success, true, ok.text);
    const big = await send({ foto: { data: over, name: 'captura.jpg', type: 'image/jpeg' } });
    assert.equal(big.status, 413);
    assert.equal(big.body.success, false);
    assert.ok(big.body.error);
    const plain = await send({});
    assert.equal(plain.body.success, true);

    const list = await srv.call('get_soportes.php', { token: admin(), query: { _t: Date.now() } });
    assert.equal(list.body.success, true);
    const [noPhoto, withPhoto] = list.body.data;
    assert.equal(noPhoto.foto_url, '');
    assert.match(withPhoto.foto_url, new RegExp(`^${srv.apiBase}/uploads/soporte/[0-9a-f]{32}\\.jpg$`));
    const photo = await download(withPhoto.foto_url);
    assert.deepEqual(photo.bytes, exact);
    assert.equal(withPhoto.estado, 'nuevo');
    assert.match(withPhoto.fecha, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

    const res = await fetch(`${srv.apiBase}/update_soporte.php`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', Authorization: `Bearer ${admin()}` },
      body: `id=${withPhoto.id}&estado=resuelto`,
    });
    assert.equal((await res.json()).success, true);
    const after = await srv.call('get_soportes.php', { token: admin() });
    assert.equal(after.body.data.find((t) => t.id === withPhoto.id).estado, 'resuelto');
    const unknown = await srv.call('update_soporte.php', { token: admin(), urlencoded: { id: 99999, estado: 'resuelto' } });
    assert.equal(unknown.status, 404);
    assert.ok(unknown.body.error);
  });
});

describe('devices and interventions', () => {
  test('register upserts by device id; the list shows state and last access; delete', async () => {
    const reg = (device_id, nombre, user_code) => srv.call('register_device.php', { form: { device_id, nombre, user_code } });
    assert.equal((await reg('dev-1', 'Juan Pérez', 'JuanPérez12345')).body.success, true);
    assert.equal((await reg('dev-2', 'Ana', 'null')).body.success, true);
    assert.equal((await reg('dev-1', 'Juan P.', 'JuanP.54321')).body.success, true);
    const list = await srv.call('get_dispositivos.php', { token: admin(), query: { _t: Date.now() } });
    assert.deepEqual(
      list.body.dispositivos.map((d) => [d.device_id, d.nombre, d.user_code, d.estado]),
      [
        ['dev-2', 'Ana', null, 'offline'],
        ['dev-1', 'Juan P.', 'JuanP.54321', 'offline'],
      ]
    );
    assert.ok(list.body.dispositivos.every((d) => /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(d.ultimo_acceso)));

    const del = await srv.call('delete_dispositivo.php', { token: admin(), form: { device_id: 'dev-2' } });
    assert.equal(del.body.success, true);
    assert.equal((await srv.call('delete_dispositivo.php', { token: admin(), form: { device_id: 'dev-2' } })).status, 404);
  });

  test('requests: stored, listed pending with the machine name, answered once', async () => {
    await srv.call('register_device.php', { form: { device_id: 'dev-9', nombre: 'Caja 9', user_code: 'Caja912345' } });
    const file = (pc_id, tipo, motivo) =>
      srv.call('solicitar_intervencion.php', { form: { pc_id, user_code: 'Caja912345', tipo, motivo } });
    const a = await file('dev-9', 'exit', 'Solicitud de autorización de cierre de aplicación');
    const b = await file('dev_1700000000000', 'update', 'Lento');
    assert.equal(a.body.success, true);
    assert.equal(typeof a.body.id, 'number');
    const bad = await file('dev-9', 'uninstall', 'x');
    assert.equal(bad.status, 400);
    assert.ok(bad.body.error);

    const pending = await srv.call('get_intervenciones.php', { token: admin() });
    assert.deepEqual(
      pending.body.data.map((i) => [i.id, i.pc_nombre, i.tipo]),
      [
        [a.body.id, 'Caja 9', 'exit'],
        [b.body.id, 'dev_1700000000000', 'update'],
      ]
    );
    assert.ok(!Number.isNaN(Date.parse(pending.body.data[0].created_at)));

    const answer = (id, estado) => srv.call('update_intervencion.php', { token: admin(), form: { id: String(id), estado } });
    assert.equal((await answer(a.body.id, 'aprobada')).body.success, true);
    assert.equal((await answer(a.body.id, 'rechazada')).status, 409);
    assert.equal((await answer(b.body.id, 'talvez')).status, 400);
    const left = await srv.call('get_intervenciones.php', { token: admin() });
    assert.deepEqual(
      left.body.data.map((i) => i.id),
      [b.body.id]
    );
  });
});

describe('broadcast images and reminders', () => {
  test('an uploaded image is addressed from the API base and can back a reminder', async () => {
    const up = await srv.call('upload_broadcast_image.php', {
      token: srv.moderator.token,
      form: { imagen: { data: image('png', 800, 600), name: 'alerta.png' } },
    });
    assert.equal(up.body.success, true, up.text);
    assert.match(up.body.url, /^uploads\/broadcast\/[0-9a-f]{32}\.webp$/);
    const img = await download(`${srv.apiBase}/${up.body.url}`);
    assert.equal(img.type, 'image/webp');

    // Long enough to be listed right after creation on a loaded machine.
    const soon = new Date(Date.now() + 6000).toISOString();
    const later = new Date(Date.now() + 3600_000).toISOString();
    const create = (body) =>
      srv.call('crear_recordatorio.php', {
        token: srv.moderator.token,
        json: { created_by: srv.admin.id, duracion_pantalla: 0, imagen_url: null, ...body },
      });
    const a = await create({ mensaje: 'Expira pronto', fecha_expiracion: soon, duracion_pantalla: 5 });
    const b = await create({ mensaje: '', imagen_url: up.body.url, fecha_expiracion: later });
    assert.equal(a.body.success, true, a.text);
    const rec = a.body.recordatorio;
    assert.equal(rec.mensaje, 'Expira pronto');
    assert.equal(rec.duracion_pantalla, 5);
    assert.equal(rec.created_by, srv.moderator.id, 'the creator is the token holder');
    assert.equal(rec.expiracion_timestamp, Date.parse(soon));
    assert.equal(Date.parse(rec.fecha_expiracion), Date.parse(soon));

    const active = async () =>
      (await srv.call('get_recordatorios_activos.php', { query: { _t: Date.now() } })).body.recordatorios.map((r) => r.id);
    assert.deepEqual(await active(), [b.body.recordatorio.id, rec.id]);
    // It leaves the list once expired, and not before.
    await waitUntil(async () => (await active()).length === 1, { timeoutMs: 20000, intervalMs: 250, what: 'expiry' });
    assert.ok(Date.now() >= Date.parse(soon), 'left the list before its expiry');
    assert.deepEqual(await active(), [b.body.recordatorio.id]);

    for (const [body, pattern] of [
      [{ mensaje: 'x', fecha_expiracion: new Date(Date.now() - 1000).toISOString() }, /ya pasó/],
      [{ mensaje: 'x', fecha_expiracion: 'mañana' }, /no es una fecha/],
      [{ mensaje: '', fecha_expiracion: later }, /mensaje o una imagen/],
      [{ mensaje: 'x', imagen_url: '../../etc/passwd', fecha_expiracion: later }, /no es una de las subidas/],
      [{ mensaje: 'x', fecha_expiracion: later, duracion_pantalla: 'mucho' }, /tiempo en pantalla/],
    ]) {
      const r = await create(body);
      assert.equal(r.status, 400, r.text);
      assert.match(r.body.message, pattern);
    }
  });
});

describe('exit password', () => {
  test('verify takes JSON and multipart; set replaces it; only administrators set it', async () => {
    const json = (password) => srv.call('verify_admin_password.php', { json: { password } });
    const multipart = (password) => srv.call('verify_admin_password.php', { form: { password } });
    assert.equal((await json(srv.exitPassword)).body.success, true);
    assert.equal((await multipart(srv.exitPassword)).body.success, true);
    const wrong = await multipart('otra-cosa');
    assert.equal(wrong.body.success, false);
    assert.equal(wrong.body.message, 'Contraseña incorrecta.');

    const bymod = await srv.call('set_exit_password.php', { token: srv.moderator.token, json: { password: 'nueva-salida' } });
    assert.equal(bymod.status, 403);
    const set = await srv.call('set_exit_password.php', { token: admin(), json: { password: 'nueva-salida' } });
    assert.equal(set.body.success, true);
    assert.equal((await json('nueva-salida')).body.success, true);
    assert.equal((await json(srv.exitPassword)).body.success, false);
    srv.exitPassword = 'nueva-salida';
  });

  test('before any exit password is set, every password is refused', async () => {
    const fresh = await startServer({ exitPassword: null, users: false });
    try {
      const r = await fresh.call('verify_admin_password.php', { json: { password: 'lo-que-sea' } });
      assert.equal(r.body.success, false);
      assert.equal(r.status, 409);
      assert.match(r.body.message, /Aún no hay contraseña de salida/);
    } finally {
      await fresh.close();
    }
  });
});

describe('manual', () => {
  test('the Spanish manual is served at the site root', async () => {
    const res = await fetch(`${srv.siteRoot}/manual/`);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    const html = await res.text();
    assert.match(html, /<html lang="es"/);
    for (const topic of [
      'El feed de promociones',
      'Reportar una promoción',
      'Acceso del personal',
      'Roles y pestañas',
      'Modos de programación',
      'Protección de salida',
      'Máquinas y comandos remotos',
    ]) {
      assert.ok(html.includes(topic), topic);
    }
    assert.ok(!/https?:\/\/(?!127\.)/.test(html.replace(/<code>[^<]*<\/code>/g, '')), 'no outside resources');
    const redirect = await fetch(`${srv.siteRoot}/manual`, { redirect: 'manual' });
    assert.equal(redirect.status, 301);
  });
});
