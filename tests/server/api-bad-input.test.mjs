// Bad input of every kind gets a JSON refusal with a fitting status, leaves
// nothing half-stored, and the server keeps serving.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { image, noisyJpeg } from './fixtures.mjs';

let srv;
const imageLimit = 200 * 1024;
before(async () => {
  srv = await startServer({
    env: {
      ORBIA_MAX_PROMOTION_IMAGE_BYTES: String(imageLimit),
      ORBIA_MAX_BROADCAST_IMAGE_BYTES: String(imageLimit),
      ORBIA_MAX_TICKET_PHOTO_BYTES: String(imageLimit),
    },
  });
});
after(async () => {
  await srv?.close();
});

const filesInPromoDir = () => srv.storedFiles('promociones');

const fields = { titulo: 'Bien', intervalo: '5', fijada: '0', modo_programacion: 'rango', multiples_fechas: '[]' };

async function raw(script, { method = 'POST', headers = {}, body } = {}) {
  const res = await fetch(`${srv.apiBase}/${script}`, { method, headers, body });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    /* checked below */
  }
  return { status: res.status, body: json, text };
}

// A value nested `depth` levels deep, as text: '[[[...]]]'.
const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);

describe('refusals', () => {
  const mod = () => srv.moderator.token;
  const png = image('png', 32, 32);
  const jpeg = image('jpeg', 400, 300);
  const cases = [
    ['malformed JSON', () => srv.call('reportar.php', { text: '{"promocion_id": 1,' }), 400, /JSON/],
    // Sent as text/plain, as any web page can without a preflight.
    [
      'a login field nested 100,000 deep',
      () => srv.call('login.php', { text: `{"username":${nested(100000)},"password":"x"}` }),
      400,
      /anida demasiados niveles/,
    ],
    [
      'an object nested 100,000 deep',
      () => srv.call('reportar.php', { text: `${'{"a":'.repeat(100000)}1${'}'.repeat(100000)}` }),
      400,
      /anida demasiados niveles/,
    ],
    [
      'order_data nested 100,000 deep',
      () => srv.call('update_order.php', { token: mod(), form: { order_data: nested(100000) } }),
      400,
      /orden/,
    ],
    [
      'ranges nested 5,000 deep',
      () => srv.call('promociones.php', { token: mod(), form: { ...fields, multiples_fechas: nested(5000) } }),
      400,
      /fechas/,
    ],
    ['JSON that is not an object', () => srv.call('reportar.php', { text: '[1,2]' }), 400, /objeto JSON/],
    [
      'malformed multipart',
      () =>
        raw('promociones.php', {
          headers: { 'Content-Type': 'multipart/form-data; boundary=XYZ', Authorization: `Bearer ${mod()}` },
          body: '--XYZ\r\nContent-Disposition: form-data; name="titulo"\r\n\r\nsin cierre',
        }),
      400,
      /./,
    ],
    ['missing title', () => srv.call('promociones.php', { token: mod(), form: { ...fields, titulo: '' } }), 400, /^Falta el título\.$/],
    [
      'interval not a number',
      () => srv.call('promociones.php', { token: mod(), form: { ...fields, intervalo: 'diez' } }),
      400,
      /intervalo/,
    ],
    ['interval zero', () => srv.call('promociones.php', { token: mod(), form: { ...fields, intervalo: '0' } }), 400, /intervalo/],
    ['flag not a flag', () => srv.call('promociones.php', { token: mod(), form: { ...fields, fijada: 'quizá' } }), 400, /«Fijar»/],
    [
      'unknown mode',
      () => srv.call('promociones.php', { token: mod(), form: { ...fields, modo_programacion: 'lunar' } }),
      400,
      /tipo de programación/,
    ],
    ['bad date', () => srv.call('promociones.php', { token: mod(), form: { ...fields, fecha_inicio: 'ayer' } }), 400, /fecha de inicio/],
    ['ranges not JSON', () => srv.call('promociones.php', { token: mod(), form: { ...fields, multiples_fechas: '[{' } }), 400, /fechas/],
    [
      'unknown laboratory',
      () => srv.call('promociones.php', { token: mod(), form: { ...fields, laboratorio_id: '777', imagen: { data: png, name: 'a.png' } } }),
      400,
      /laboratorio/,
    ],
    ['id that is an object', () => srv.call('leer_notificacion.php', { token: mod(), text: '{"id": {"a": 1}}' }), 400, /identificador/],
    ['id that is negative', () => srv.call('delete_promocion.php', { token: mod(), form: { id: '-3' } }), 400, /identificador/],
    ['order_data not JSON', () => srv.call('update_order.php', { token: mod(), form: { order_data: 'primero' } }), 400, /orden/],
    [
      'order_data repeats',
      () => srv.call('update_order.php', { token: mod(), form: { order_data: '[{"id":1,"orden":1},{"id":1,"orden":2}]' } }),
      400,
      /repite/,
    ],
    [
      'invalid UTF-8',
      () =>
        srv.call('reportar.php', {
          text: Buffer.concat([Buffer.from('{"promocion_id":"1","motivo":"'), Buffer.from([0xc3, 0x28]), Buffer.from('"}')]),
        }),
      400,
      /./,
    ],
    ['unknown promotion to delete', () => srv.call('delete_promocion.php', { token: mod(), form: { id: '999' } }), 404, /no encontrada/],
    [
      'unknown report',
      () => srv.call('proceder_reporte.php', { token: srv.admin.token, text: '{"reporte_id":"999"}' }),
      404,
      /no encontrado/,
    ],
    [
      'not an image',
      () =>
        srv.call('promociones.php', {
          token: mod(),
          form: { ...fields, imagen: { data: Buffer.from('hola, soy texto'), name: 'foto.png', type: 'image/png' } },
        }),
      415,
      /imagen válida/,
    ],
    [
      'a .php named .jpg',
      () =>
        srv.call('promociones.php', {
          token: mod(),
          form: { ...fields, imagen: { data: Buffer.from('<?php system($_GET["c"]); ?>'), name: 'shell.jpg', type: 'image/jpeg' } },
        }),
      415,
      /imagen válida/,
    ],
    [
      'an SVG',
      () =>
        srv.call('create_soporte.php', {
          form: {
            nombre: 'x',
            descripcion: 'y',
            foto: {
              data: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>'),
              name: 'a.svg',
              type: 'image/svg+xml',
            },
          },
        }),
      415,
      /imagen válida/,
    ],
    [
      'a truncated JPEG',
      () =>
        srv.call('promociones.php', {
          token: mod(),
          form: { ...fields, imagen: { data: jpeg.subarray(0, Math.floor(jpeg.length / 2)), name: 'medio.jpg' } },
        }),
      415,
      /dañada o incompleta/,
    ],
    [
      'an image over the limit',
      () =>
        srv.call('promociones.php', {
          token: mod(),
          form: { ...fields, imagen: { data: Buffer.concat([jpeg, Buffer.alloc(imageLimit)]), name: 'grande.jpg' } },
        }),
      413,
      /^La imagen supera el límite de 200 KiB\.$/,
    ],
    // The script's body limit leaves room for the form around the image, so
    // an image just over its own limit reaches the handler.
    [
      'a broadcast image over the limit',
      () =>
        srv.call('upload_broadcast_image.php', {
          token: mod(),
          form: {
            imagen: { data: Buffer.concat([jpeg, Buffer.alloc(imageLimit)]), name: 'grande.jpg' },
          },
        }),
      413,
      /^La imagen supera el límite de 200 KiB\.$/,
    ],
    // Every picture upload states its limit the same way.
    [
      'a ticket photo over the limit',
      () =>
        srv.call('create_soporte.php', {
          form: { nombre: 'x', descripcion: 'y', foto: { data: Buffer.concat([jpeg, Buffer.alloc(imageLimit)]), name: 'grande.jpg' } },
        }),
      413,
      /^La imagen supera el límite de 200 KiB\.$/,
    ],
    [
      'a form body over every limit',
      () => srv.call('reportar.php', { text: JSON.stringify({ motivo: 'x'.repeat(3 << 20) }) }),
      413,
      /demasiado grande/,
    ],
    ['an unknown script', () => srv.call('borrar_todo.php', { json: {} }), 404, /no existe/],
    ['a wrong method', () => srv.call('reportar.php', { method: 'GET' }), 405, /Método/],
    ['an unknown action', () => srv.call('laboratorios.php', { token: mod(), query: { action: 'drop' } }), 400, /Acción/],
  ];

  for (const [name, request, status, pattern] of cases) {
    test(name, async () => {
      const before = filesInPromoDir();
      const r = await request();
      assert.equal(r.status, status, r.text);
      assert.ok(r.body, `not JSON: ${r.text}`);
      assert.equal(r.body.success, false);
      assert.match(r.body.message, pattern);
      assert.deepEqual(filesInPromoDir(), before, 'no file left behind');
      const alive = await srv.call('promociones.php');
      assert.equal(alive.body.success, true, 'the server keeps serving');
    });
  }
});

test('nesting that real requests use is still read', async () => {
  // Twenty levels are far more than any page request holds; the field is read
  // (as its JSON text) and the login is judged, not refused as malformed.
  const r = await srv.call('login.php', { text: `{"username":${nested(20)},"password":"x"}` });
  assert.equal(r.status, 401, r.text);
  assert.equal(r.body.message, 'Usuario o contraseña incorrectos.');
});

describe('file names from the client never reach the disk', () => {
  test('a traversal name is stored under a generated one', async () => {
    const r = await srv.call('promociones.php', {
      token: srv.moderator.token,
      form: { ...fields, imagen: { data: image('png', 16, 16), name: '../../../evil.png' } },
    });
    assert.equal(r.body.success, true, r.text);
    assert.match(r.body.promocion.imagen_original, /^uploads\/promociones\/[0-9a-f]{32}\.png$/);
    for (const dir of [srv.dataDir, path.join(srv.dataDir, 'site'), path.join(srv.dataDir, '..')]) {
      assert.ok(!fs.existsSync(path.join(dir, 'evil.png')), dir);
    }
  });

  test('requests for files outside the upload names are refused', async () => {
    for (const p of [
      'uploads/promociones/..%2F..%2Forbia.db',
      'uploads/promociones/orbia.db',
      'uploads/promociones/%2e%2e/%2e%2e/orbia.db',
    ]) {
      const res = await fetch(`${srv.siteRoot}/${p}`);
      assert.equal(res.status, 404, p);
    }
  });
});

describe('corrupt pictures are refused by every script that takes one, and nothing is stored', () => {
  // A valid JPEG's frame header rewritten to claim 10,000 × 9,999 pixels over
  // the few bytes of data it has: libjpeg reads it as "premature end of data
  // segment" and, left to go on, fills the rest with grey.
  const claimingHuge = () => {
    const bytes = Buffer.from(image('jpeg', 64, 48, '#777777'));
    const frame = bytes.indexOf(Buffer.from([0xff, 0xc0]));
    assert.ok(frame > 0, 'a baseline JPEG frame header');
    bytes.writeUInt16BE(9999, frame + 5);
    bytes.writeUInt16BE(10000, frame + 7);
    return bytes;
  };
  // A photo-like JPEG cut off in the middle of its data.
  const cutShort = () => {
    const bytes = noisyJpeg(320, 240);
    return bytes.subarray(0, Math.floor(bytes.length * 0.6));
  };
  const listing = () => [srv.storedFiles('promociones'), srv.storedFiles('soporte')];
  const scripts = [
    [
      'promociones.php',
      (data) =>
        srv.call('promociones.php', {
          token: srv.moderator.token,
          form: { ...fields, titulo: 'Dañada', imagen: { data, name: 'x.jpg', type: 'image/jpeg' } },
        }),
      async () => (await srv.call('promociones.php')).body.promociones.filter((p) => p.titulo === 'Dañada'),
    ],
    [
      'create_soporte.php',
      (data) =>
        srv.call('create_soporte.php', { form: { nombre: 'Dañada', descripcion: 'y', foto: { data, name: 'x.jpg', type: 'image/jpeg' } } }),
      async () => (await srv.call('get_soportes.php', { token: srv.admin.token })).body.data.filter((t) => t.nombre === 'Dañada'),
    ],
  ];
  for (const [fixture, make] of [
    ['claiming 10000 × 9999', claimingHuge],
    ['cut short', cutShort],
  ]) {
    for (const [script, send, stored] of scripts) {
      test(`${script}: a JPEG ${fixture}`, async () => {
        const data = make();
        const before = listing();
        const r = await send(data);
        assert.equal(r.status, 415, r.text);
        assert.equal(r.body?.success, false);
        assert.match(r.body.message, /dañada o incompleta/);
        assert.deepEqual(listing(), before, 'no file left behind');
        assert.deepEqual(await stored(), [], 'no record made');
      });
    }
  }
});
