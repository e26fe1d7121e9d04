// Proof of view on the server: workstations post counted impressions in
// batches, administrators read statistics grouped by laboratory, promotion or
// workstation for days in Guatemala's time.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startServer } from '../lib/server.mjs';

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

const HOUR = 3600;
const nowHour = () => Math.floor(Date.now() / 1000 / HOUR) * HOUR;
/** The day (YYYY-MM-DD) in Guatemala (UTC-6) of a unix time in seconds. */
const gtDay = (s) => new Date((s - 6 * HOUR) * 1000).toISOString().slice(0, 10);

async function laboratory(nombre) {
  const r = await srv.call('laboratorios.php', { token: srv.moderator.token, form: { action: 'create', nombre } });
  assert.equal(r.body?.success, true, r.text);
  return r.body.id;
}

async function promotion(titulo, laboratorio_id) {
  const r = await srv.call('promociones.php', {
    token: srv.moderator.token,
    form: {
      titulo,
      mensaje: '',
      intervalo: '5',
      fijada: '0',
      modo_programacion: 'rango',
      laboratorio_id: String(laboratorio_id),
      url_externa: '',
      fecha_inicio: '',
      fecha_fin: '',
      fecha_inicio2: '',
      fecha_fin2: '',
      multiples_fechas: '',
      meses: '',
      semanas_mes: '',
      dias_semana: '',
      orden: '0',
    },
  });
  assert.equal(r.body?.success, true, r.text);
  return r.body.id;
}

const post = (device_id, lote, impresiones) => srv.call('registrar_impresiones.php', { json: { device_id, lote, impresiones } });

const stats = (query, token = srv.admin.token) => srv.call('get_estadisticas.php', { token, query });

test('batches count once, survive the promotion and a restart, and group as asked', async () => {
  const lab = await laboratory('Laboratorio Estadística');
  const kept = await promotion('Vitaminas', lab);
  const gone = await promotion('Jarabe de invierno', lab);
  const h = nowHour();
  const batch = [
    { promocion_id: kept, hora: h, impresiones: 3, segundos: 45 },
    { promocion_id: gone, hora: h, impresiones: 2, segundos: 30 },
    { promocion_id: 999999, hora: h, impresiones: 5, segundos: 10 },
  ];
  const first = await post('PC-A', 'lote-1', batch);
  assert.equal(first.body?.success, true, first.text);
  assert.deepEqual([first.body.duplicado, first.body.registradas, first.body.ignoradas], [false, 2, 1]);
  // The same batch again (a retry after a lost answer) adds nothing.
  const again = await post('PC-A', 'lote-1', batch);
  assert.deepEqual([again.body.success, again.body.duplicado], [true, true]);
  // Another workstation may use the same batch id: ids are per workstation.
  assert.equal(
    (await post('PC-B', 'lote-1', [{ promocion_id: kept, hora: h - HOUR, impresiones: 4, segundos: 3600 }])).body.duplicado,
    false
  );

  const del = await srv.call('delete_promocion.php', { token: srv.moderator.token, form: { id: String(gone) } });
  assert.equal(del.body?.success, true, del.text);
  // Buffered impressions of the deleted promotion still arrive and count.
  assert.equal((await post('PC-B', 'lote-2', [{ promocion_id: gone, hora: h, impresiones: 1, segundos: 5 }])).body.registradas, 1);
  await srv.restart();

  const range = { desde: gtDay(h - HOUR), hasta: gtDay(h) };
  const byPromotion = await stats({ ...range, agrupar: 'promocion' });
  assert.equal(byPromotion.body?.success, true, byPromotion.text);
  assert.equal(byPromotion.body.impresiones, 10);
  assert.equal(byPromotion.body.equipos, 2);
  assert.ok(Math.abs(byPromotion.body.horas - (45 + 30 + 3600 + 5) / 3600) < 1e-9);
  assert.deepEqual(
    byPromotion.body.grupos.map((g) => [g.nombre, g.laboratorio, g.impresiones, g.equipos]),
    [
      ['Vitaminas', 'Laboratorio Estadística', 7, 2],
      ['Jarabe de invierno', 'Laboratorio Estadística', 3, 2],
    ]
  );
  assert.equal(
    byPromotion.body.serie.reduce((n, p) => n + p.impresiones, 0),
    10
  );

  const byLab = await stats({ ...range, agrupar: 'laboratorio', laboratorio_id: lab });
  assert.deepEqual(
    byLab.body.grupos.map((g) => [g.clave, g.nombre, g.impresiones]),
    [[String(lab), 'Laboratorio Estadística', 10]]
  );
  const byDevice = await stats({ ...range, agrupar: 'equipo' });
  assert.deepEqual(
    byDevice.body.grupos.map((g) => [g.clave, g.impresiones]),
    [
      ['PC-A', 5],
      ['PC-B', 5],
    ]
  );
  // A long period reads the workstations' days another way, to the same answer.
  const longer = await stats({ desde: gtDay(h - 90 * 24 * HOUR), hasta: gtDay(h), agrupar: 'equipo' });
  assert.deepEqual(longer.body.grupos, byDevice.body.grupos);
  // A day without impressions answers zeros, not an error.
  const empty = await stats({ desde: '2020-01-01', hasta: '2020-01-01' });
  assert.deepEqual([empty.body.impresiones, empty.body.grupos, empty.body.intervalo], [0, [], 'hora']);
});

test('statistics are for administrators only', async () => {
  const q = { desde: '2026-01-01', hasta: '2026-01-31' };
  assert.equal((await stats(q, '')).status, 401);
  assert.equal((await stats(q, srv.moderator.token)).status, 403);
});

test('bad input gets a Spanish refusal and stores nothing', async () => {
  const h = nowHour();
  const good = { promocion_id: 1, hora: h, impresiones: 1, segundos: 1 };
  const cases = [
    [{ device_id: 'PC-X', lote: 'x1', impresiones: 'muchas' }, /^Las impresiones deben ser una lista\.$/],
    [{ device_id: 'PC-X', impresiones: [good] }, /^Falta el identificador del lote\.$/],
    [{ lote: 'x2', impresiones: [good] }, /^Falta el identificador del equipo\.$/],
    [{ device_id: 'PC-X', lote: 'x3', impresiones: [{ ...good, hora: h + 1800 }] }, /hora exacta/],
    [{ device_id: 'PC-X', lote: 'x4', impresiones: [{ ...good, hora: h + 5 * HOUR }] }, /hora no válido/],
    [{ device_id: 'PC-X', lote: 'x5', impresiones: [good, { ...good, impresiones: -1 }] }, /impresión 2 .*impresiones/],
    [{ device_id: 'PC-X', lote: 'x6', impresiones: [{ ...good, segundos: -1 }] }, /segundos/],
    [{ device_id: 'PC-X', lote: 'x7', impresiones: Array(501).fill(good) }, /como mucho 500/],
  ];
  for (const [json, message] of cases) {
    const r = await srv.call('registrar_impresiones.php', { json });
    assert.equal(r.status, 400, r.text);
    assert.match(r.body.message, message);
  }
  // A refused batch left no trace: its id is still free.
  const lab = await laboratory('Laboratorio Rechazos');
  const p = await promotion('Rechazos', lab);
  assert.equal((await post('PC-X', 'x5', [{ ...good, promocion_id: p }])).body.duplicado, false);

  for (const [query, message] of [
    [{ desde: '2026-13-01', hasta: '2026-12-31' }, /^La fecha inicial debe ser una fecha AAAA-MM-DD\.$/],
    [{ desde: '2026-02-01', hasta: '2026-01-01' }, /anterior/],
    [{ desde: '2024-01-01', hasta: '2026-01-01' }, /400 días/],
    [{ desde: '2026-01-01', hasta: '2026-01-02', agrupar: 'sucursal' }, /^La agrupación debe ser/],
  ]) {
    const r = await stats(query);
    assert.equal(r.status, 400, r.text);
    assert.match(r.body.message, message);
  }
});
