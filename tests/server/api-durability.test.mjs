// A burst of writes, the server killed with SIGKILL in the middle of it, a
// restart: every write that was acknowledged is there, and the store passes
// its integrity check.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';
import { runCommand, startServer } from '../lib/server.mjs';
import { image, linuxExecutable, minisignKey, zipOf } from './fixtures.mjs';

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

test('bursts of simultaneous connections are answered in full', async () => {
  // Rounds of writes fired together, as a page does after a batch upload.
  const failed = [];
  for (let round = 0; round < 10; round++) {
    const results = await Promise.allSettled(
      Array.from({ length: 30 }, (_, i) =>
        srv.call('register_device.php', { form: { device_id: `burst-${round}-${i}`, nombre: 'Ráfaga' } })
      )
    );
    failed.push(...results.filter((r) => r.status === 'rejected' || !r.value.body?.success));
  }
  assert.equal(
    failed.length,
    0,
    failed
      .slice(0, 3)
      .map((r) => r.reason?.cause?.code || r.value?.text)
      .join('; ')
  );
});

test('acknowledged writes survive kill -9', async (t) => {
  const seed = await srv.call('promociones.php', {
    token: srv.moderator.token,
    form: { titulo: 'Semilla', intervalo: '5', modo_programacion: 'rango' },
  });
  const promoId = seed.body.id;
  const png = image('png', 24, 24);

  const kinds = [
    (i) => ['report', srv.call('reportar.php', { text: JSON.stringify({ promocion_id: String(promoId), motivo: `r${i}` }) })],
    (i) => [
      'device',
      srv
        .call('register_device.php', { form: { device_id: `dev-${i}`, nombre: `Equipo ${i}`, user_code: `c${i}` } })
        .then((r) => ({ ...r, key: `dev-${i}` })),
    ],
    (i) => [
      'intervention',
      srv.call('solicitar_intervencion.php', { form: { pc_id: `dev-${i}`, user_code: 'c', tipo: 'exit', motivo: `m${i}` } }),
    ],
    (i) => [
      'promotion',
      srv.call('promociones.php', {
        token: srv.moderator.token,
        form: { titulo: `P${i}`, intervalo: '5', modo_programacion: 'rango', imagen: { data: png, name: 'p.png' } },
      }),
    ],
  ];

  const acked = { report: new Set(), device: new Set(), intervention: new Set(), promotion: new Set() };
  let ackCount = 0;
  let killed = false;
  const total = 400;
  const inflight = [];
  let killDone;
  for (let i = 0; i < total; i++) {
    const [kind, p] = kinds[i % kinds.length](i);
    inflight.push(
      p.then(
        (r) => {
          if (r.body?.success) {
            acked[kind].add(r.key ?? r.body.id);
            ackCount++;
            if (!killed && ackCount >= total / 3) {
              killed = true;
              killDone = srv.kill();
            }
          }
        },
        () => {
          /* cut off by the kill */
        }
      )
    );
    if (i % 20 === 19) await new Promise((r) => setImmediate(r));
  }
  await Promise.all(inflight);
  assert.ok(killed, `only ${ackCount} writes were acknowledged`);
  await killDone;
  const counts = Object.fromEntries(Object.entries(acked).map(([k, v]) => [k, v.size]));
  assert.ok(
    Object.values(counts).every((n) => n > 0),
    JSON.stringify(counts)
  );
  t.diagnostic(`acknowledged before the kill: ${JSON.stringify(counts)} of ${total} sent`);

  await srv.restart();
  const admin = srv.admin.token; // sessions survive too
  const reports = new Set((await srv.call('get_reportes.php', { token: admin })).body.reportes.map((r) => r.id));
  const devices = new Set((await srv.call('get_dispositivos.php', { token: admin })).body.dispositivos.map((d) => d.device_id));
  const interventions = new Set((await srv.call('get_intervenciones.php', { token: admin })).body.data.map((i) => i.id));
  const promotions = (await srv.call('promociones.php')).body.promociones;
  const promoIds = new Set(promotions.map((p) => p.id));
  for (const id of acked.report) assert.ok(reports.has(id), `report ${id}`);
  for (const id of acked.device) assert.ok(devices.has(id), `device ${id}`);
  for (const id of acked.intervention) assert.ok(interventions.has(id), `intervention ${id}`);
  for (const id of acked.promotion) assert.ok(promoIds.has(id), `promotion ${id}`);
  // And their files: every listed promotion (acknowledged or not) has both
  // pictures; only the seed was made without one.
  const pictured = promotions.filter((x) => x.id !== promoId);
  assert.ok(pictured.length >= acked.promotion.size);
  for (const p of pictured) {
    for (const file of [p.imagen_webp, p.imagen_original]) {
      assert.ok(file, `promotion ${p.id} lists no picture`);
      assert.equal((await fetch(`${srv.siteRoot}/${file}`)).status, 200, `promotion ${p.id}: ${file}`);
    }
  }

  await srv.stopProcess('SIGTERM');
  const check = runCommand(srv.dataDir, ['check-store']);
  assert.equal(check.status, 0, check.stderr);
  assert.equal(check.stdout.trim(), 'ok');
});

test('files a crash left behind are swept at start in every upload area; recorded ones stay', async () => {
  await srv.restart(); // the test before leaves it stopped
  // One recorded file per area.
  const promo = await srv.call('promociones.php', {
    token: srv.moderator.token,
    form: { titulo: 'Con foto', intervalo: '5', modo_programacion: 'rango', imagen: { data: image('png', 16, 16), name: 'a.png' } },
  });
  const ticket = await srv.call('create_soporte.php', {
    form: { nombre: 'Ana', descripcion: 'No imprime', foto: { data: image('jpeg', 16, 16), name: 'f.jpg' } },
  });
  const broadcast = await srv.call('upload_broadcast_image.php', {
    token: srv.moderator.token,
    form: { imagen: { data: image('png', 16, 16), name: 'b.png' } },
  });
  const key = minisignKey();
  const pkg = zipOf({ 'orbia/orbia-rivevurerer': { data: linuxExecutable(), mode: 0o755 } });
  const release = await srv.call('actualizaciones.php', {
    query: { action: 'create' },
    token: srv.admin.token,
    form: { version: '1.0.0', notas: 'n', firma: key.sign(pkg), zip: { data: pkg, name: 'x.zip' } },
  });
  key.dispose();
  for (const r of [promo, ticket, broadcast, release]) assert.equal(r.body?.success, true, r.text);

  const areas = ['promociones', 'soporte', 'broadcast', 'releases'];
  const listing = () => Object.fromEntries(areas.map((area) => [area, srv.storedFiles(area)]));
  const kept = listing();
  for (const [area, names] of Object.entries(kept)) assert.ok(names.length > 0, `nothing recorded in ${area}`);
  const hex = () => crypto.randomBytes(16).toString('hex');
  const hour = 3600 * 1000;
  const strays = [];
  const fresh = [];
  for (const area of areas) {
    const orphan = `${hex()}.png`;
    const part = `.${hex()}.part`;
    const recent = `.${hex()}.part`; // may belong to a write still going on
    srv.plantFile(area, orphan, hour);
    srv.plantFile(area, part, hour);
    srv.plantFile(area, recent, 0);
    // Finished broadcast images are named by no record: they are kept.
    strays.push([area, part], ...(area === 'broadcast' ? [] : [[area, orphan]]));
    fresh.push([area, recent], ...(area === 'broadcast' ? [[area, orphan]] : []));
  }
  await srv.restart();
  for (const [area, f] of strays) assert.ok(!srv.plantedFileExists(area, f), `${area}/${f} was not swept`);
  for (const [area, f] of fresh) assert.ok(srv.plantedFileExists(area, f), `${area}/${f} was swept`);
  const after = listing();
  for (const [area, names] of Object.entries(kept)) {
    for (const name of names) assert.ok(after[area].includes(name), `${area}/${name} (recorded) was swept`);
  }
});
