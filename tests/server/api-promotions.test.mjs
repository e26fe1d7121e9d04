// Promotions as the editor, the management list and the feed use them:
// multipart saves with an image, schedule fields kept as sent, the saved
// order, edits, deletes with their files, and the joined names.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { dimensions, download, image } from './fixtures.mjs';

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

// The text parts of the editor's field set, by schedule mode.
const fieldSets = {
  rango: {
    titulo: 'Rango',
    mensaje: '<b>Hola</b>',
    intervalo: '7.5',
    fijada: '1',
    modo_programacion: 'rango',
    laboratorio_id: '',
    url_externa: '',
    fecha_inicio: '2026-03-01',
    multiples_fechas: JSON.stringify([
      { inicio: '2026-03-01', fin: '2026-03-31' },
      { inicio: '', fin: '2026-06-30' },
    ]),
    fecha_inicio2: '',
    fecha_fin2: '',
    orden: '0',
    fecha_fin: '2026-03-31',
    meses: '',
    semanas_mes: '',
    dias_semana: '',
  },
  trimestre: {
    titulo: 'Trimestre',
    mensaje: '',
    intervalo: '10',
    fijada: '0',
    modo_programacion: 'trimestre',
    laboratorio_id: '',
    url_externa: 'https://www.canva.com/design/DAF/view',
    fecha_inicio: '',
    fecha_fin: '',
    meses: 'Q1,Q3',
    semanas_mes: '',
    dias_semana: '6,7',
  },
  semanal: {
    titulo: 'Semanal',
    mensaje: 'm',
    intervalo: '3',
    fijada: '0',
    modo_programacion: 'semanal',
    laboratorio_id: '',
    url_externa: '',
    fecha_inicio: '',
    fecha_fin: '',
    meses: '1,2,12',
    semanas_mes: '5',
    dias_semana: '1',
  },
};

async function create(fields, token = srv.moderator.token) {
  const r = await srv.call('promociones.php', { token, form: fields });
  assert.equal(r.status, 200, r.text);
  assert.equal(r.body.success, true);
  return r.body.id;
}

async function one(id) {
  const r = await srv.call('promociones.php', { query: { id, _t: Date.now() } });
  return r;
}

async function list() {
  const r = await srv.call('promociones.php', { query: { _t: Date.now() } });
  assert.equal(r.body.success, true);
  return r.body.promociones;
}

describe('creating and reading', () => {
  for (const [mode, fields] of Object.entries(fieldSets)) {
    test(`mode ${mode}: every schedule field comes back as sent`, async () => {
      const id = await create(fields);
      const r = await one(id);
      assert.equal(r.body.success, true);
      const p = r.body.promociones[0];
      for (const key of [
        'titulo',
        'mensaje',
        'modo_programacion',
        'url_externa',
        'fecha_inicio',
        'fecha_fin',
        'meses',
        'semanas_mes',
        'dias_semana',
      ]) {
        assert.equal(p[key], fields[key], key);
      }
      assert.equal(p.multiples_fechas, fields.multiples_fechas ?? '');
      assert.equal(p.intervalo_segundos, Number(fields.intervalo));
      assert.equal(p.fijada, Number(fields.fijada));
      assert.equal(p.estado, 'activa');
      assert.equal(p.autor_nombre, srv.moderator.username);
    });
  }

  test('the creator is the token holder, whatever created_by says', async () => {
    const id = await create({ ...fieldSets.semanal, created_by: String(srv.admin.id) });
    const p = (await one(id)).body.promociones[0];
    assert.equal(p.created_by, srv.moderator.id);
    assert.equal(p.autor_nombre, srv.moderator.username);
  });

  test('the laboratory name is joined in', async () => {
    const lab = await srv.call('laboratorios.php', {
      query: { action: 'create' },
      token: srv.admin.token,
      form: { nombre: 'Bayer Demo', created_by: srv.admin.id },
    });
    assert.equal(lab.body.success, true, lab.text);
    const id = await create({ ...fieldSets.semanal, laboratorio_id: String(lab.body.id) });
    const p = (await one(id)).body.promociones[0];
    assert.equal(p.laboratorio_id, lab.body.id);
    assert.equal(p.laboratorio_nombre, 'Bayer Demo');
  });

  test('an unknown id answers success false', async () => {
    const r = await one(999999);
    assert.equal(r.status, 404);
    assert.equal(r.body.success, false);
    assert.match(r.body.message, /no encontrada/);
  });
});

describe('images', () => {
  test('the upload is kept as sent and a bounded WebP copy is made', async () => {
    const png = image('png', 3000, 1000);
    const r = await srv.call('promociones.php', {
      token: srv.moderator.token,
      form: { ...fieldSets.rango, titulo: 'Con imagen', imagen: { data: png, name: 'cropped.jpg', type: 'image/jpeg' } },
    });
    assert.equal(r.body.success, true, r.text);
    const p = r.body.promocion;
    assert.match(p.imagen_original, /^uploads\/promociones\/[0-9a-f]{32}\.png$/);
    assert.match(p.imagen_webp, /^uploads\/promociones\/[0-9a-f]{32}\.webp$/);
    const original = await download(`${srv.siteRoot}/${p.imagen_original}`);
    assert.equal(original.status, 200);
    assert.equal(original.type, 'image/png');
    assert.deepEqual(original.bytes, png);
    const webp = await download(`${srv.siteRoot}/${p.imagen_webp}`);
    assert.equal(webp.type, 'image/webp');
    assert.deepEqual(dimensions(webp.bytes), { width: 1920, height: 640 });
  });

  test('a small picture is not enlarged', async () => {
    const r = await srv.call('promociones.php', {
      token: srv.moderator.token,
      form: { ...fieldSets.semanal, imagen: { data: image('gif', 40, 30), name: 'a.gif' } },
    });
    const webp = await download(`${srv.siteRoot}/${r.body.promocion.imagen_webp}`);
    assert.deepEqual(dimensions(webp.bytes), { width: 40, height: 30 });
  });

  // The feed's own copy: 560 px wide at most, 1200 px high at most, shape
  // kept, never enlarged; a file apart from the display copy.
  for (const [label, [w, h], expected] of [
    ['wide', [3000, 1000], { width: 560, height: 187 }],
    ['photo', [1200, 800], { width: 560, height: 373 }],
    ['tall', [800, 2400], { width: 400, height: 1200 }],
    ['small', [40, 30], { width: 40, height: 30 }],
  ]) {
    test(`a ${label} picture (${w}x${h}) gets a small feed copy of ${expected.width}x${expected.height}`, async () => {
      const r = await srv.call('promociones.php', {
        token: srv.moderator.token,
        form: { ...fieldSets.semanal, imagen: { data: image('jpeg', w, h), name: 'p.jpg' } },
      });
      assert.equal(r.body.success, true, r.text);
      const p = r.body.promocion;
      assert.match(p.imagen_miniatura, /^uploads\/promociones\/[0-9a-f]{32}\.webp$/);
      assert.notEqual(p.imagen_miniatura, p.imagen_webp);
      const small = await download(`${srv.siteRoot}/${p.imagen_miniatura}`);
      assert.equal(small.type, 'image/webp');
      assert.deepEqual(dimensions(small.bytes), expected);
      // The list carries the same field as the answer to the save.
      assert.equal((await list()).find((x) => x.id === p.id).imagen_miniatura, p.imagen_miniatura);
    });
  }

  test('a promotion without a picture has no small copy', async () => {
    const id = await create({ ...fieldSets.trimestre });
    assert.equal((await one(id)).body.promociones[0].imagen_miniatura, null);
  });

  test('a record stored before small copies existed still lists, edits and deletes', async () => {
    const c = await srv.call('promociones.php', {
      token: srv.moderator.token,
      form: { ...fieldSets.semanal, titulo: 'Antigua', imagen: { data: image('png'), name: 'x.png' } },
    });
    const p = c.body.promocion;
    await srv.stopProcess('SIGTERM');
    srv.sql(`UPDATE promociones SET imagen_miniatura = NULL WHERE id = ${Number(p.id)};`);
    await srv.restart();
    const listed = (await list()).find((x) => x.id === p.id);
    assert.equal(listed.imagen_miniatura, null);
    assert.equal(listed.imagen_webp, p.imagen_webp);
    const edited = await srv.call('edit_promocion.php', { token: srv.moderator.token, form: { id: String(p.id), titulo: 'Antigua 2' } });
    assert.equal(edited.body.success, true, edited.text);
    assert.equal(edited.body.promocion.imagen_miniatura, null);
    const r = await srv.call('delete_promocion.php', { token: srv.moderator.token, form: { id: String(p.id) } });
    assert.equal(r.body.success, true, r.text);
    assert.equal((await download(`${srv.siteRoot}/${p.imagen_webp}`)).status, 404);
    assert.equal((await download(`${srv.siteRoot}/${p.imagen_original}`)).status, 404);
  });
});

describe('order', () => {
  test('new promotions go last; update_order saves all positions at once', async () => {
    const before = await list();
    const a = await create({ ...fieldSets.semanal, titulo: 'Orden A' });
    const b = await create({ ...fieldSets.semanal, titulo: 'Orden B' });
    let ids = (await list()).map((p) => p.id);
    assert.deepEqual(ids.slice(-2), [a, b]);
    assert.equal(ids.length, before.length + 2);

    const wanted = [b, ...ids.filter((id) => id !== b)];
    const order = wanted.map((id, i) => ({ id, orden: i + 1 }));
    const r = await srv.call('update_order.php', { token: srv.moderator.token, form: { order_data: JSON.stringify(order) } });
    assert.equal(r.body.success, true, r.text);
    ids = (await list()).map((p) => p.id);
    assert.deepEqual(ids, wanted);
  });

  test('an order naming an unknown promotion changes nothing', async () => {
    const beforeIds = (await list()).map((p) => p.id);
    const order = [...beforeIds].reverse().map((id, i) => ({ id, orden: i + 1 }));
    order.push({ id: 987654, orden: 99 });
    const r = await srv.call('update_order.php', { token: srv.moderator.token, form: { order_data: JSON.stringify(order) } });
    assert.equal(r.status, 404);
    assert.equal(r.body.success, false);
    assert.deepEqual(
      (await list()).map((p) => p.id),
      beforeIds
    );
  });
});

describe('editing', () => {
  test('a schedule mode change clears the fields of the old mode; fields not sent stay', async () => {
    const id = await create(fieldSets.rango);
    const r = await srv.call('edit_promocion.php', {
      token: srv.moderator.token,
      form: { id: String(id), ...fieldSets.trimestre, titulo: 'Editada' },
    });
    assert.equal(r.body.success, true, r.text);
    const p = (await one(id)).body.promociones[0];
    assert.equal(p.titulo, 'Editada');
    assert.equal(p.modo_programacion, 'trimestre');
    assert.equal(p.meses, 'Q1,Q3');
    assert.equal(p.multiples_fechas, '');
    assert.equal(p.fecha_inicio, '');

    const r2 = await srv.call('edit_promocion.php', { token: srv.moderator.token, form: { id: String(id), intervalo: '12' } });
    assert.equal(r2.body.success, true);
    const p2 = (await one(id)).body.promociones[0];
    assert.equal(p2.intervalo_segundos, 12);
    assert.equal(p2.meses, 'Q1,Q3');
    assert.equal(p2.titulo, 'Editada');
  });

  test('create and edit take the interval under the same names', async () => {
    // (field, value) -> stored interval, or the refusal for a bad value
    const cases = [
      ['intervalo', '6', 6],
      ['intervalo_segundos', '8.5', 8.5],
      ['intervalo_segundos', 'rápido', null],
    ];
    const { intervalo: _unused, ...withoutInterval } = fieldSets.semanal;
    for (const [field, value, stored] of cases) {
      const made = await srv.call('promociones.php', { token: srv.moderator.token, form: { ...withoutInterval, [field]: value } });
      const id = await create(fieldSets.semanal);
      const edited = await srv.call('edit_promocion.php', { token: srv.moderator.token, form: { id: String(id), [field]: value } });
      for (const [what, r, promoId] of [
        ['create', made, made.body.id],
        ['edit', edited, id],
      ]) {
        if (stored === null) {
          assert.equal(r.status, 400, `${what} ${field}=${value}: ${r.text}`);
          continue;
        }
        assert.equal(r.body.success, true, `${what} ${field}=${value}: ${r.text}`);
        assert.equal((await one(promoId)).body.promociones[0].intervalo_segundos, stored, `${what} ${field}=${value}`);
      }
    }
  });

  test('a new image replaces the old one, whose files are removed', async () => {
    const first = await srv.call('promociones.php', {
      token: srv.moderator.token,
      form: { ...fieldSets.semanal, imagen: { data: image('png'), name: 'x.png' } },
    });
    const old = first.body.promocion;
    const r = await srv.call('edit_promocion.php', {
      token: srv.moderator.token,
      form: { id: String(old.id), imagen: { data: image('jpeg'), name: 'y.jpg' } },
    });
    assert.equal(r.body.success, true, r.text);
    const now = r.body.promocion;
    assert.notEqual(now.imagen_webp, old.imagen_webp);
    assert.match(now.imagen_original, /\.jpg$/);
    assert.equal((await download(`${srv.siteRoot}/${old.imagen_webp}`)).status, 404);
    assert.equal((await download(`${srv.siteRoot}/${old.imagen_original}`)).status, 404);
    assert.equal((await download(`${srv.siteRoot}/${old.imagen_miniatura}`)).status, 404);
    assert.equal((await download(`${srv.siteRoot}/${now.imagen_webp}`)).status, 200);
    assert.equal((await download(`${srv.siteRoot}/${now.imagen_miniatura}`)).status, 200);
  });

  test('editing an unknown promotion answers 404', async () => {
    const r = await srv.call('edit_promocion.php', { token: srv.moderator.token, form: { id: '424242', titulo: 'x' } });
    assert.equal(r.status, 404);
    assert.equal(r.body.success, false);
  });
});

describe('deleting', () => {
  test('one promotion goes with its files', async () => {
    const c = await srv.call('promociones.php', {
      token: srv.moderator.token,
      form: { ...fieldSets.semanal, imagen: { data: image('png'), name: 'x.png' } },
    });
    const p = c.body.promocion;
    const r = await srv.call('delete_promocion.php', { token: srv.moderator.token, form: { id: String(p.id) } });
    assert.equal(r.body.success, true);
    assert.equal((await one(p.id)).status, 404);
    assert.equal((await download(`${srv.siteRoot}/${p.imagen_original}`)).status, 404);
    assert.equal((await download(`${srv.siteRoot}/${p.imagen_webp}`)).status, 404);
    assert.equal((await download(`${srv.siteRoot}/${p.imagen_miniatura}`)).status, 404);
    const again = await srv.call('delete_promocion.php', { token: srv.moderator.token, form: { id: String(p.id) } });
    assert.equal(again.status, 404);
  });

  test('delete all empties the list and names the count, and removes every picture file', async () => {
    await srv.call('promociones.php', {
      token: srv.moderator.token,
      form: { ...fieldSets.semanal, imagen: { data: image('png'), name: 'x.png' } },
    });
    const before = await list();
    const n = before.length;
    assert.ok(n > 0);
    const files = before.flatMap((p) => [p.imagen_webp, p.imagen_original, p.imagen_miniatura]).filter(Boolean);
    assert.ok(files.some((f) => before.some((p) => p.imagen_miniatura === f)));
    const r = await srv.call('delete_all_promociones.php', {
      token: srv.moderator.token,
      json: { userId: srv.moderator.id, requester_id: srv.moderator.id },
    });
    assert.equal(r.body.success, true);
    assert.match(r.body.message, new RegExp(`${n} promociones`));
    assert.deepEqual(await list(), []);
    for (const f of files) assert.equal((await download(`${srv.siteRoot}/${f}`)).status, 404, f);
  });
});
