// Refusals name a field by the label the person saw beside its input, and
// every input of the page takes as many characters as the server does: the
// page's maxlength attributes are read from its sources and checked against
// the real server (one character more is refused, that many is not).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';

const ROOT = process.env.ORBIA_SOURCE_DIR;

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

const admin = () => srv.admin.token;
const mod = () => srv.moderator.token;
const promotion = { titulo: 'Campos', mensaje: '', intervalo: '5', fijada: '0', modo_programacion: 'rango' };

describe('refusals name the field as the page labels it', () => {
  // (what, request) -> message
  const cases = [
    [
      'a promotion without a title',
      () => srv.call('promociones.php', { token: mod(), form: { ...promotion, titulo: ' ' } }),
      'Falta el título.',
    ],
    [
      'a title too long',
      () => srv.call('promociones.php', { token: mod(), form: { ...promotion, titulo: 't'.repeat(501) } }),
      'El título supera 500 caracteres.',
    ],
    [
      'a user name too long',
      () =>
        srv.call('create_usuario.php', { token: admin(), form: { username: 'u'.repeat(51), password: 'segura-123', role: 'moderador' } }),
      'El nombre de usuario supera 50 caracteres.',
    ],
    [
      'a user without a name',
      () => srv.call('create_usuario.php', { token: admin(), form: { password: 'segura-123', role: 'moderador' } }),
      'Falta el nombre de usuario.',
    ],
    [
      'a laboratory without a name',
      () => srv.call('laboratorios.php', { token: mod(), form: { action: 'create', nombre: '' } }),
      'Falta el nombre.',
    ],
    [
      'a bad start date',
      () => srv.call('promociones.php', { token: mod(), form: { ...promotion, fecha_inicio: 'mañana' } }),
      'La fecha de inicio debe ser una fecha AAAA-MM-DD.',
    ],
    [
      'a pin flag that is not one',
      () => srv.call('promociones.php', { token: mod(), form: { ...promotion, fijada: 'quizá' } }),
      'La opción «Fijar» debe ser 1 o 0.',
    ],
    [
      'an unknown schedule mode',
      () => srv.call('promociones.php', { token: mod(), form: { ...promotion, modo_programacion: 'lunar' } }),
      'El tipo de programación debe ser rango, trimestre o semanal.',
    ],
    [
      'release notes too long (a plural label)',
      () => srv.call('actualizaciones.php', { token: admin(), form: { action: 'create', version: '1.2.3', notas: 'n'.repeat(20001) } }),
      'Las notas superan 20000 caracteres.',
    ],
    [
      'a request without a reason',
      () => srv.call('solicitar_intervencion.php', { form: { pc_id: 'pc-1', tipo: 'exit' } }),
      'Falta el motivo.',
    ],
    [
      'a machine id with a control character',
      () => srv.call('register_device.php', { form: { device_id: 'a\u0007b', nombre: 'Caja' } }),
      'El identificador del equipo tiene caracteres no permitidos.',
    ],
    [
      'a promotion id that is not a number',
      () => srv.call('delete_promocion.php', { token: mod(), form: { id: 'siete' } }),
      'El identificador debe ser un número entero positivo.',
    ],
    [
      'a report reason that is not UTF-8',
      async () => {
        const res = await fetch(`${srv.apiBase}/reportar.php`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body: 'promocion_id=1&motivo=%C3%28',
        });
        return { status: res.status, body: await res.json() };
      },
      'El motivo no es texto válido.',
    ],
    [
      'an order that is not JSON',
      () => srv.call('update_order.php', { token: mod(), form: { order_data: 'primero' } }),
      'El orden enviado no es JSON válido.',
    ],
    [
      'a form part over a megabyte',
      () => srv.call('create_soporte.php', { form: { nombre: 'n', descripcion: 'd'.repeat((1 << 20) + 1) } }),
      'La descripción supera el tamaño admitido.',
    ],
    [
      'a reminder with a bad expiry',
      () => srv.call('crear_recordatorio.php', { token: mod(), form: { mensaje: 'Hola', fecha_expiracion: 'pronto' } }),
      'La fecha de expiración no es una fecha válida.',
    ],
  ];
  for (const [what, request, message] of cases) {
    test(what, async () => {
      const r = await request();
      assert.equal(r.status, 400, r.text);
      assert.equal(r.body.message, message);
    });
  }
});

// The maxlength of the input `id` in a page source (markup or a view's
// el(...) attributes).
function pageMaxLength(file, id) {
  const text = fs.readFileSync(path.join(ROOT, file), 'utf8');
  const tag =
    text.match(new RegExp(`<(?:input|textarea)[^>]*\\bid="${id}"[^>]*>`)) ||
    text.match(new RegExp(`el\\('(?:input|textarea)', \\{[^}]*\\bid: '${id}'[^}]*\\}`));
  assert.ok(tag, `${id} in ${file}`);
  const n = tag[0].match(/maxlength(?:="|: ')(\d+)/);
  assert.ok(n, `${id} in ${file} has a maxlength`);
  return Number(n[1]);
}

describe('the page takes as many characters as the server', () => {
  // (page source, input, request with the field at a length) and how the
  // server's limit follows from the input's (the registration name becomes
  // the user code with five digits after it).
  const cases = [
    [
      'web/src/admin/users/view.js',
      'new-user-name',
      (v) => srv.call('create_usuario.php', { token: admin(), form: { username: v, password: 'segura-123', role: 'moderador' } }),
    ],
    [
      'web/src/admin/laboratories/view.js',
      'new-lab-name',
      (v) => srv.call('laboratorios.php', { token: mod(), form: { action: 'create', nombre: v } }),
    ],
    [
      'web/src/promotions/editor/view.js',
      'promo-title-input',
      (v) => srv.call('promociones.php', { token: mod(), form: { ...promotion, titulo: v } }),
    ],
    [
      'web/src/promotions/editor/view.js',
      'promo-msg-input',
      (v) => srv.call('promociones.php', { token: mod(), form: { ...promotion, mensaje: v } }),
    ],
    [
      'web/src/promotions/editor/view.js',
      'promo-url-externa',
      (v) => srv.call('promociones.php', { token: mod(), form: { ...promotion, url_externa: v } }),
    ],
    [
      'web/src/admin/releases/view.js',
      'update-version',
      (v) => srv.call('actualizaciones.php', { token: admin(), form: { action: 'create', version: v } }),
    ],
    [
      'web/src/admin/releases/view.js',
      'update-notes',
      (v) => srv.call('actualizaciones.php', { token: admin(), form: { action: 'create', version: '1.2.3', notas: v } }),
    ],
    [
      'web/src/admin/releases/view.js',
      'update-sig',
      (v) => srv.call('actualizaciones.php', { token: admin(), form: { action: 'create', version: '1.2.3', firma: v } }),
    ],
    [
      'web/src/admin/reports/view.js',
      'rechazar-motivo',
      (v) => srv.call('rechazar_reporte.php', { token: admin(), form: { reporte_id: '999', motivo: v } }),
    ],
    [
      'web/src/interventions/index.js',
      'int-motivo',
      (v) =>
        srv.call('solicitar_intervencion.php', {
          form: { pc_id: 'pc-1', tipo: 'exit', motivo: v },
        }),
    ],
    ['web/src/support/dialog.js', 'soporte-nombre', (v) => srv.call('create_soporte.php', { form: { nombre: v, descripcion: 'd' } })],
    ['web/src/support/dialog.js', 'soporte-desc', (v) => srv.call('create_soporte.php', { form: { nombre: 'n', descripcion: v } })],
    [
      'web/src/broadcast/composer.js',
      'broadcast-message',
      (v) =>
        srv.call('crear_recordatorio.php', {
          token: mod(),
          form: { mensaje: v, fecha_expiracion: new Date(Date.now() + 3600e3).toISOString() },
        }),
    ],
    [
      'web/index.html',
      'report-other-reason',
      (v) => srv.call('reportar.php', { form: { promocion_id: '1', motivo: 'Otro', motivo_otro: v } }),
    ],
    [
      'web/index.html',
      'reg-device-name',
      (code) =>
        srv.call('register_device.php', {
          form: { device_id: 'dev-largo', nombre: 'Caja', user_code: code },
        }),
      (n) => n + 5,
    ],
  ];
  for (const [file, id, send, serverLimit = (n) => n] of cases) {
    test(`#${id}`, async () => {
      const limit = serverLimit(pageMaxLength(file, id));
      // Letters of two UTF-8 bytes: the limit counts characters.
      const over = await send('ñ'.repeat(limit + 1));
      assert.equal(over.status, 400, over.text);
      assert.match(over.body.message, new RegExp(` superan? ${limit} caracteres\\.$`));
      const at = await send('ñ'.repeat(limit));
      assert.doesNotMatch(String(at.body?.message), /supera/, `${limit} characters are taken`);
    });
  }
});
