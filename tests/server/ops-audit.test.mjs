// The audit log in the real orbia-server: one entry per staff action (a
// table of every kind), by whom, when and from which address (X-Forwarded-For
// only from a trusted proxy), read by administrators with filters.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { collect, connectClient, waitFor } from '../realtime/support.mjs';
import { promotions, png } from '../web/feed/api.mjs';
import { fakeWindowsInstaller, minisignKey, zipOf } from './fixtures.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };
let srv;
let staffSocket;
let key;
const today = () => new Date(Date.now() - 6 * 3600 * 1000).toISOString().slice(0, 10);

before(async () => {
  key = minisignKey();
  srv = await startServer({ realtime: true });
  staffSocket = await connectClient(srv.realtimeUrl, PAGE);
});
after(async () => {
  staffSocket?.close();
  key?.dispose();
  await srv?.close();
});

const ack = (event, payload) => new Promise((resolve) => staffSocket.emit(event, payload, resolve));

async function must(script, options) {
  const r = await srv.call(script, { token: srv.admin.token, ...options });
  assert.equal(r.body?.success, true, `${script}: ${r.text}`);
  return r.body;
}

async function audit(query = {}, token = srv.admin.token) {
  return srv.call('get_auditoria.php', { token, query: { desde: today(), hasta: today(), ...query } });
}

// Answers the newest entry of `accion`, waiting for those the relay writes in batches.
async function newest(accion) {
  const end = Date.now() + 10000;
  for (;;) {
    const r = await audit({ accion });
    assert.equal(r.status, 200, r.text);
    if (r.body.entradas.length > 0) return r.body.entradas[0];
    if (Date.now() > end) assert.fail(`no ${accion} entry`);
    await new Promise((res) => setTimeout(res, 50));
  }
}

async function report(promo) {
  await srv.call('reportar.php', { json: { promocion_id: String(promo.id), motivo: 'Imagen Incorrecta', motivo_otro: '' } });
  const list = await must('get_reportes.php');
  return Math.max(...list.reportes.filter((x) => x.promocion_id === promo.id).map((x) => x.id));
}

let promo;
let ticket;
let release;
const cases = [
  { accion: 'sesion_iniciada', run: () => srv.login('admin', srv.admin.password), usuario: 'admin' },
  {
    accion: 'sesion_fallida',
    run: () => srv.call('login.php', { json: { username: 'moderadora', password: 'no-es-esta' } }),
    usuario: 'moderadora',
    detalle: 'contraseña incorrecta',
  },
  {
    accion: 'usuario_creado',
    run: () => must('create_usuario.php', { json: { username: 'beto', password: 'clave-de-beto-1', role: 'moderador' } }),
    objeto: 'beto',
    detalle: 'rol moderador',
  },
  {
    accion: 'usuario_modificado',
    run: async () => {
      const beto = (await must('get_usuarios.php')).usuarios.find((u) => u.username === 'beto');
      await must('update_usuario.php', { json: { user_id: String(beto.id), role: 'administrador' } });
    },
    objeto: 'beto',
    detalle: 'rol administrador',
  },
  {
    accion: 'usuario_eliminado',
    run: async () => {
      const beto = (await must('get_usuarios.php')).usuarios.find((u) => u.username === 'beto');
      await must('delete_usuario.php', { json: { user_id: String(beto.id) } });
    },
    objeto: 'beto',
  },
  { accion: 'contrasena_salida', run: () => must('set_exit_password.php', { json: { password: 'otra-salida-1' } }) },
  {
    accion: 'promocion_publicada',
    run: async () => {
      promo = await promotions(srv).create({ titulo: 'Vitamina C' }, png());
    },
    objeto: () => String(promo.id),
    detalle: 'Vitamina C',
  },
  {
    accion: 'promocion_editada',
    run: () => promotions(srv).edit(promo, { titulo: 'Vitamina D' }),
    objeto: () => String(promo.id),
    detalle: 'Vitamina D',
  },
  {
    accion: 'reporte_en_revision',
    run: async () => {
      promo.reporte = await report(promo);
      await must('proceder_reporte.php', { json: { reporte_id: String(promo.reporte) } });
    },
    objeto: () => String(promo.reporte),
  },
  {
    accion: 'reporte_rechazo',
    run: () => must('rechazar_reporte.php', { json: { reporte_id: String(promo.reporte), motivo: 'Foto borrosa' } }),
    objeto: () => String(promo.reporte),
    detalle: 'Foto borrosa',
  },
  {
    accion: 'reporte_resuelto',
    run: () => must('solucionar_reporte.php', { json: { reporte_id: String(promo.reporte) } }),
    objeto: () => String(promo.reporte),
  },
  {
    accion: 'reporte_eliminado',
    run: () => must('delete_reporte.php', { json: { reporte_id: String(promo.reporte) } }),
    objeto: () => String(promo.reporte),
  },
  { accion: 'promocion_eliminada', run: () => promotions(srv).remove(promo.id), objeto: () => String(promo.id), detalle: 'Vitamina D' },
  {
    accion: 'promociones_eliminadas',
    run: async () => {
      await promotions(srv).create({ titulo: 'Otra' }, png());
      await promotions(srv).removeAll();
    },
    objeto: 'todas',
    detalle: '1 promociones',
  },
  {
    accion: 'ticket_respondido',
    run: async () => {
      ticket = (await srv.call('create_soporte.php', { form: { nombre: 'Caja 2', descripcion: 'No enciende' } })).body.id;
      await must('update_soporte.php', { json: { id: String(ticket), respuesta: 'Revise el cable', estado: 'resuelto' } });
    },
    objeto: () => String(ticket),
    detalle: 'estado resuelto',
  },
  {
    accion: 'ticket_estado',
    run: () => must('update_soporte.php', { json: { id: String(ticket), estado: 'nuevo' } }),
    objeto: () => String(ticket),
    detalle: 'estado nuevo',
  },
  {
    accion: 'maquina_eliminada',
    run: async () => {
      await srv.call('register_device.php', { form: { device_id: 'PC-BORRAR', nombre: 'Borrar', user_code: 'Borrar123' } });
      await must('delete_dispositivo.php', { json: { device_id: 'PC-BORRAR' } });
    },
    objeto: 'PC-BORRAR',
  },
  {
    accion: 'intervencion_respondida',
    run: async () => {
      const id = (await srv.call('solicitar_intervencion.php', { json: { pc_id: 'PC-9', tipo: 'exit', motivo: 'Cierre de caja' } })).body
        .id;
      promo.intervencion = id;
      await must('update_intervencion.php', { json: { id: String(id), estado: 'aprobada' } });
    },
    objeto: () => String(promo.intervencion),
    detalle: 'aprobada',
  },
  {
    accion: 'recordatorio_creado',
    run: () =>
      must('crear_recordatorio.php', { json: { mensaje: 'Inventario', fecha_expiracion: new Date(Date.now() + 3600e3).toISOString() } }),
    detalle: 'Inventario',
  },
  {
    accion: 'version_publicada',
    run: async () => {
      const pkg = zipOf({ 'setup.exe': { data: fakeWindowsInstaller } });
      release = await must('actualizaciones.php', {
        query: { action: 'create' },
        form: { version: '1.4.0', notas: 'Notas', firma: key.sign(pkg), zip: { data: pkg, name: 'x.zip' } },
      });
    },
    objeto: '1.4.0',
    detalle: 'windows-x86_64',
  },
  {
    accion: 'version_retirada',
    // Named by its id alone: the entry still names the version.
    run: () => must('actualizaciones.php', { query: { action: 'withdraw' }, form: { id: String(release.id) } }),
    objeto: '1.4.0',
  },
  {
    accion: 'comando',
    run: async () =>
      assert.equal((await ack('comando_dispositivo', { device_id: 'PC-9', comando: 'relaunch', token: srv.admin.token })).ok, true),
    objeto: 'PC-9',
    detalle: 'relaunch',
  },
  {
    accion: 'comando_global',
    run: async () => assert.equal((await ack('comando_global_dispositivos', { comando: 'exit', token: srv.admin.token })).ok, true),
    objeto: '*',
    detalle: 'exit',
  },
  {
    accion: 'comando_destino',
    run: async () =>
      assert.equal(
        (await ack('comando_global_dispositivos', { comando: 'relaunch', destino: { equipos: ['PC-9', 'PC-10'] }, token: srv.admin.token }))
          .ok,
        true
      ),
    objeto: '2 equipos',
    detalle: 'relaunch',
  },
  {
    accion: 'mensaje_global',
    run: async () =>
      assert.equal(
        (await ack('enviar_mensaje_global', { mensaje: 'Simulacro', imagen_url: null, duracion_pantalla: 3, token: srv.admin.token })).ok,
        true
      ),
    objeto: '*',
    detalle: 'Simulacro',
  },
];

test('every kind of staff action leaves one entry naming who, what and from where', async () => {
  for (const c of cases) {
    const before = (await audit({ accion: c.accion })).body.entradas.length;
    await c.run();
    const e = await newest(c.accion);
    const count = (await audit({ accion: c.accion })).body.entradas.length;
    assert.equal(count, before + 1, `${c.accion}: one entry`);
    assert.equal(e.usuario, c.usuario ?? 'admin', c.accion);
    if (c.objeto !== undefined) assert.equal(e.objeto, typeof c.objeto === 'function' ? c.objeto() : c.objeto, c.accion);
    if (c.detalle !== undefined) assert.equal(e.detalle, c.detalle, c.accion);
    assert.match(e.direccion, /^(127\.0\.0\.1|::ffff:127\.0\.0\.1|::1)$/, c.accion);
    assert.ok(Math.abs(Date.parse(e.momento) - Date.now()) < 120000, `${c.accion}: at ${e.momento}`);
  }
  // The accounts made at the terminal before the server started are there too.
  const terminal = (await audit({ accion: 'usuario_creado', usuario: '(terminal)' })).body.entradas;
  assert.deepEqual(terminal.map((e) => [e.objeto, e.direccion]).sort(), [
    ['admin', 'terminal'],
    ['moderadora', 'terminal'],
  ]);
  // A refused action leaves nothing, whether refused before its transaction
  // or inside it (a report already under review, an unknown id).
  const reviewed = await report(await promotions(srv).create({ titulo: 'Revisada' }, png()));
  await must('proceder_reporte.php', { json: { reporte_id: String(reviewed) } });
  const token = srv.admin.token;
  for (const [accion, run, status] of [
    ['usuario_eliminado', () => srv.call('delete_usuario.php', { token, json: { user_id: String(srv.admin.id) } }), 409],
    ['reporte_en_revision', () => srv.call('proceder_reporte.php', { token, json: { reporte_id: String(reviewed) } }), 409],
    ['promocion_eliminada', () => srv.call('delete_promocion.php', { token, form: { id: '999999' } }), 404],
    ['ticket_estado', () => srv.call('update_soporte.php', { token, json: { id: '999999', estado: 'nuevo' } }), 404],
    ['version_retirada', () => srv.call('actualizaciones.php', { token, query: { action: 'withdraw' }, form: { version: '9.9.9' } }), 404],
  ]) {
    const before = (await audit({ accion })).body.entradas.length;
    const r = await run();
    assert.equal(r.status, status, `${accion}: ${r.text}`);
    assert.equal((await audit({ accion })).body.entradas.length, before, accion);
  }
});

// A trigger that refuses every new entry: the store's own failure, in the
// middle of the action's transaction.
function refuseEntries(on) {
  if (srv.store === 'postgresql') {
    srv.sql(
      on
        ? `CREATE FUNCTION rechazar_auditoria() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'auditoria cerrada'; END $$;
           CREATE TRIGGER rechazar_auditoria BEFORE INSERT ON auditoria FOR EACH ROW EXECUTE FUNCTION rechazar_auditoria()`
        : 'DROP TRIGGER rechazar_auditoria ON auditoria; DROP FUNCTION rechazar_auditoria()'
    );
  } else {
    srv.sql(
      on
        ? "CREATE TRIGGER rechazar_auditoria BEFORE INSERT ON auditoria BEGIN SELECT RAISE(ABORT, 'auditoria cerrada'); END"
        : 'DROP TRIGGER rechazar_auditoria'
    );
  }
}

test('an action whose entry cannot be written is undone and answered with an error', async () => {
  const kept = await promotions(srv).create({ titulo: 'Se queda' }, png());
  const ticketId = (await srv.call('create_soporte.php', { form: { nombre: 'Caja 3', descripcion: 'Sin papel' } })).body.id;
  await srv.call('register_device.php', { form: { device_id: 'PC-QUEDA', nombre: 'Queda', user_code: 'Queda123' } });
  const promotionsState = () => [srv.sql('SELECT count(*) FROM promociones'), srv.storedFiles('promociones').join(',')].join(' ');
  const failing = [
    {
      accion: 'usuario_creado',
      run: () =>
        srv.call('create_usuario.php', {
          token: srv.admin.token,
          json: { username: 'carla', password: 'clave-de-carla-1', role: 'moderador' },
        }),
      state: () => srv.sql("SELECT count(*) FROM usuarios WHERE username = 'carla'"),
    },
    {
      accion: 'contrasena_salida',
      run: () => srv.call('set_exit_password.php', { token: srv.admin.token, json: { password: 'nueva-salida-9' } }),
      state: () => srv.sql("SELECT valor FROM ajustes WHERE clave = 'exit_password_hash'"),
    },
    {
      accion: 'promocion_publicada',
      run: () => promotions(srv).attempt({ titulo: 'No llega' }, png()),
      state: promotionsState,
    },
    {
      accion: 'promocion_eliminada',
      run: () => srv.call('delete_promocion.php', { token: srv.admin.token, form: { id: String(kept.id) } }),
      state: promotionsState,
    },
    {
      accion: 'promociones_eliminadas',
      run: () => srv.call('delete_all_promociones.php', { token: srv.admin.token, json: {} }),
      state: promotionsState,
    },
    {
      accion: 'ticket_estado',
      run: () => srv.call('update_soporte.php', { token: srv.admin.token, json: { id: String(ticketId), estado: 'resuelto' } }),
      state: () => srv.sql(`SELECT estado FROM soportes WHERE id = ${ticketId}`),
    },
    {
      accion: 'maquina_eliminada',
      run: () => srv.call('delete_dispositivo.php', { token: srv.admin.token, json: { device_id: 'PC-QUEDA' } }),
      state: () => srv.sql("SELECT count(*) FROM dispositivos WHERE device_id = 'PC-QUEDA'"),
    },
    {
      accion: 'sesion_iniciada',
      run: () => srv.call('login.php', { json: { username: 'admin', password: srv.admin.password } }),
      state: () => srv.sql('SELECT count(*) FROM sesiones'),
    },
  ];
  const before = failing.map((c) => c.state());
  const entries = (await audit()).body.entradas.length;
  refuseEntries(true);
  try {
    for (const [i, c] of failing.entries()) {
      const r = await c.run();
      assert.equal(r.status, 500, `${c.accion}: ${r.text}`);
      assert.notEqual(r.body?.success, true, c.accion);
      assert.match(r.body?.message ?? '', /Inténtalo de nuevo/, c.accion);
      assert.equal(c.state(), before[i], `${c.accion}: nothing changed`);
    }
    // Over the socket a command and an alert are answered as not saved.
    const notSaved = { ok: false, message: 'No se pudo guardar; inténtalo de nuevo en unos segundos.' };
    for (const [event, payload] of [
      ['comando_dispositivo', { device_id: 'PC-QUEDA', comando: 'relaunch' }],
      ['enviar_mensaje_global', { mensaje: 'No se guarda', imagen_url: null, duracion_pantalla: 3 }],
    ]) {
      assert.deepEqual(await ack(event, { ...payload, token: srv.admin.token }), notSaved, event);
    }
  } finally {
    refuseEntries(false);
  }
  assert.equal((await audit()).body.entradas.length, entries);
  assert.equal(srv.sql("SELECT count(*) FROM comandos WHERE device_id = 'PC-QUEDA'"), '0');
  assert.equal(srv.sql("SELECT count(*) FROM mensajes WHERE texto = 'No se guarda'"), '0');
  // Nor does that command reach the machine later: the first it gets when it
  // connects is the next one sent.
  const pc = await connectClient(srv.realtimeUrl, PAGE);
  try {
    const got = collect(pc, 'ejecutar_comando', { answer: { ok: true } });
    await new Promise((resolve) =>
      pc.emit('registrar_dispositivo', { device_id: 'PC-QUEDA', device_name: 'Queda', user_code: null }, resolve)
    );
    assert.equal((await ack('comando_dispositivo', { device_id: 'PC-QUEDA', comando: 'exit', token: srv.admin.token })).ok, true);
    await waitFor(() => got.length > 0, { what: 'the next command' });
    assert.deepEqual(
      got.map((c) => c.comando),
      ['exit']
    );
  } finally {
    pc.close();
  }
  // With the log writable again the same action goes through, with its entry.
  const r = await failing[0].run();
  assert.equal(r.status, 200, r.text);
  assert.equal((await newest('usuario_creado')).objeto, 'carla');
});

test('filters: account, action and days in Guatemala; administrators only', async () => {
  const all = (await audit()).body;
  assert.ok(all.entradas.length >= cases.length);
  assert.ok(all.usuarios.includes('admin') && all.usuarios.includes('moderadora'));
  const mine = (await audit({ usuario: 'MODERADORA' })).body.entradas;
  assert.ok(mine.length > 0 && mine.every((e) => e.usuario === 'moderadora'));
  // Newest first.
  const times = all.entradas.map((e) => Date.parse(e.momento));
  assert.deepEqual(
    times,
    [...times].sort((a, b) => b - a)
  );
  assert.deepEqual((await audit({ desde: '2020-01-01', hasta: '2020-01-31' })).body.entradas, []);
  for (const [query, status, message] of [
    [{ accion: 'borrar_todo' }, 400, /La acción indicada no existe/],
    [{ desde: '2020-01-02', hasta: '2020-01-01' }, 400, /anterior a la inicial/],
    [{ desde: 'ayer' }, 400, /fecha AAAA-MM-DD/],
  ]) {
    const r = await audit(query);
    assert.equal(r.status, status, JSON.stringify(query));
    assert.match(r.body.message, message);
  }
  assert.equal((await audit({}, srv.moderator.token)).status, 403);
  assert.equal((await srv.call('get_auditoria.php', { query: { desde: today(), hasta: today() } })).status, 401);
});

test('X-Forwarded-For is believed only from a trusted proxy, read from the right', async () => {
  const spoofed = { 'X-Forwarded-For': '203.0.113.7' };
  await srv.call('login.php', { json: { username: 'nadie', password: 'x' }, headers: spoofed });
  assert.match((await newest('sesion_fallida')).direccion, /127\.0\.0\.1|::1/);

  const behind = await startServer({ users: false, exitPassword: null, env: { ORBIA_TRUSTED_PROXIES: '127.0.0.1,10.0.0.2' } });
  try {
    const admin = await behind.createUser('jefa', 'administrador');
    for (const [header, expected] of [
      ['198.51.100.4', '198.51.100.4'],
      // The client wrote the left part; the trusted proxies added the rest.
      ['1.1.1.1, 198.51.100.9, 10.0.0.2', '198.51.100.9'],
      ['', '127.0.0.1'],
    ]) {
      await behind.call('login.php', { json: { username: 'jefa', password: 'mal' }, headers: header ? { 'X-Forwarded-For': header } : {} });
      const r = await behind.call('get_auditoria.php', {
        token: admin.token,
        query: { desde: today(), hasta: today(), accion: 'sesion_fallida' },
      });
      assert.equal(r.body.entradas[0].direccion, expected, header);
    }
  } finally {
    await behind.close();
  }
});
