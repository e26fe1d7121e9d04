// migrate-store: a SQLite deployment with accounts, promotions and their
// pictures, a report, a support ticket with its photo, a release package,
// a reminder with its image, a site and a promotion for it, workstations and
// their statistics, copied into
// an empty PostgreSQL database; a server on the copy answers as the old one
// did, and a second copy into the same database is refused.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { newPostgresDatabase, runCommand, startServer } from '../lib/server.mjs';
import { download, image, linuxExecutable, minisignKey, zipOf } from './fixtures.mjs';

let old;
let copy;
before(async () => {
  old = await startServer({ store: 'sqlite' });
});
after(async () => {
  await copy?.close();
  await old?.close();
});

const ok = (r) => {
  assert.equal(r.body?.success, true, r.text);
  return r.body;
};

/** What a server answers about everything the deployment holds, for comparing two of them. */
async function everything(srv, admin, moderator) {
  const get = async (script, token, query = {}) => (await srv.call(script, { token, query })).body;
  const h = Math.floor(Date.now() / 3600000) * 3600;
  const day = (s) => new Date((s - 6 * 3600) * 1000).toISOString().slice(0, 10);
  // The last access is the time the copy's server started; absolute URLs name its port.
  const withoutAccess = (list) => list.map(({ ultimo_acceso: _ignored, ...d }) => d);
  const answers = {
    promociones: await get('promociones.php'),
    sedes: await get('sedes.php', admin),
    usuarios: await get('get_usuarios.php', admin),
    laboratorios: await get('laboratorios.php', moderator, { action: 'list' }),
    reportes: await get('get_reportes.php', admin),
    soportes: await get('get_soportes.php', admin),
    dispositivos: withoutAccess((await get('get_dispositivos.php', admin)).dispositivos),
    recordatorios: await get('get_recordatorios_activos.php'),
    actualizaciones: await get('uploads/updater.json'),
    estadisticas: await get('get_estadisticas.php', admin, { desde: day(h), hasta: day(h), agrupar: 'promocion' }),
  };
  return JSON.parse(JSON.stringify(answers).replaceAll(srv.origin, 'ORIGIN'));
}

test('a deployment copied to PostgreSQL answers as it did, files included', async () => {
  const mod = old.moderator.token;
  const lab = ok(await old.call('laboratorios.php', { token: mod, form: { action: 'create', nombre: 'Laboratorio Ñandú' } })).id;
  const picture = image('png', 48, 32);
  const promo = ok(
    await old.call('promociones.php', {
      token: mod,
      form: {
        titulo: 'Oferta «única»',
        intervalo: '7.5',
        modo_programacion: 'rango',
        laboratorio_id: String(lab),
        imagen: { data: picture, name: 'p.png' },
      },
    })
  ).promocion;
  ok(await old.call('promociones.php', { token: mod, form: { titulo: 'Sin foto', intervalo: '5', modo_programacion: 'rango' } }));
  ok(await old.call('reportar.php', { text: JSON.stringify({ promocion_id: String(promo.id), motivo: 'Otro', motivo_otro: 'Precio' }) }));
  const photo = image('jpeg', 20, 20);
  ok(await old.call('create_soporte.php', { form: { nombre: 'Caja 1', descripcion: 'No imprime', foto: { data: photo, name: 'f.jpg' } } }));
  const key = minisignKey();
  const pkg = zipOf({ 'orbia/orbia-rivevurerer': { data: linuxExecutable(), mode: 0o755 } });
  ok(
    await old.call('actualizaciones.php', {
      query: { action: 'create' },
      token: old.admin.token,
      form: { version: '2.0.0', notas: 'Nueva', firma: key.sign(pkg), zip: { data: pkg, name: 'x.zip' } },
    })
  );
  key.dispose();
  const banner = ok(
    await old.call('upload_broadcast_image.php', { token: mod, form: { imagen: { data: image('png', 30, 30), name: 'b.png' } } })
  ).url;
  ok(
    await old.call('crear_recordatorio.php', {
      token: mod,
      json: {
        mensaje: 'Inventario',
        imagen_url: banner,
        duracion_pantalla: 0,
        fecha_expiracion: new Date(Date.now() + 3600_000).toISOString(),
      },
    })
  );
  await old.call('register_device.php', { form: { device_id: 'caja-1', nombre: 'Caja 1', user_code: 'Caja112345' } });
  const sede = ok(await old.call('sedes.php', { token: old.admin.token, form: { action: 'create', nombre: 'Sucursal Zona 10' } })).id;
  ok(
    await old.call('asignar_sede.php', { token: old.admin.token, form: { device_ids: JSON.stringify(['caja-1']), sede_id: String(sede) } })
  );
  ok(
    await old.call('promociones.php', {
      token: mod,
      form: {
        titulo: 'Solo Zona 10',
        intervalo: '5',
        modo_programacion: 'rango',
        destino: JSON.stringify({ sedes: [sede], equipos: ['caja-9'] }),
      },
    })
  );
  const h = Math.floor(Date.now() / 3600000) * 3600;
  ok(
    await old.call('registrar_impresiones.php', {
      json: { device_id: 'caja-1', lote: 'l1', impresiones: [{ promocion_id: promo.id, hora: h, impresiones: 4, segundos: 12.25 }] },
    })
  );
  const before = await everything(old, old.admin.token, mod);
  await old.stopProcess('SIGTERM');

  const url = await newPostgresDatabase();
  const r = runCommand(old.dataDir, ['migrate-store', '--from', `sqlite:${old.dataDir}`, '--to', `postgresql:${url}`]);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /promociones: 3 filas copiadas y comprobadas/);
  assert.match(r.stdout, /promocion_destinos: 2 filas copiadas y comprobadas/);
  assert.match(r.stdout, /archivos: 6 copiados y comprobados/, 'three promotion pictures, a photo, a package, a banner');
  assert.match(r.stdout, /Copia terminada y comprobada/);

  copy = await startServer({ store: 'postgresql', postgresUrl: url, users: false, exitPassword: null });
  const admin = await copy.login(old.admin.username, old.admin.password);
  const moderator = await copy.login(old.moderator.username, old.moderator.password);
  assert.deepEqual(await everything(copy, admin.token, moderator.token), before);
  for (const [file, bytes] of [
    [`${copy.siteRoot}/${promo.imagen_original}`, picture],
    [before.soportes.data[0].foto_url.replace('ORIGIN', copy.origin), photo],
  ]) {
    const got = await download(file);
    assert.equal(got.status, 200, file);
    assert.ok(got.bytes.equals(bytes), file);
  }
  const manifest = before.actualizaciones;
  const fetched = await download(Object.values(manifest.platforms)[0].url.replace('ORIGIN', copy.origin));
  assert.ok(fetched.bytes.equals(pkg), 'the release package');

  // Ids go on after the copied ones.
  const next = ok(
    await copy.call('promociones.php', { token: moderator.token, form: { titulo: 'Después', intervalo: '5', modo_programacion: 'rango' } })
  );
  assert.ok(next.id > promo.id + 1, `new id ${next.id}`);

  const again = runCommand(old.dataDir, ['migrate-store', '--from', `sqlite:${old.dataDir}`, '--to', `postgresql:${url}`]);
  assert.equal(again.status, 1);
  assert.match(again.stderr, /ya tiene datos/);
});

test('the command line is checked before anything is read', async () => {
  for (const [args, status, message] of [
    [['migrate-store'], 2, /necesita --from sqlite:RUTA/],
    [['migrate-store', '--from', 'mysql:x', '--to', 'postgresql:postgresql://x/y'], 2, /necesita --from sqlite:RUTA/],
    [['migrate-store', '--from', 'sqlite:/nonexistent/orbia.db', '--to', 'postgresql:postgresql://x/y'], 1, /No existe el almacén SQLite/],
    [['migrate-store', '--desde', 'x'], 2, /argumento desconocido/],
  ]) {
    const r = runCommand(old.dataDir, args);
    assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, message);
  }
});
