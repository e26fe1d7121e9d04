// Reports from the feed through the administrators' review, the rejection
// that reaches the promotion and its author, and the author's notices.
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

async function createPromotion(titulo, token = srv.moderator.token) {
  const r = await srv.call('promociones.php', {
    token,
    form: { titulo, mensaje: '', intervalo: '5', fijada: '0', modo_programacion: 'rango', multiples_fechas: '[]' },
  });
  assert.equal(r.body.success, true, r.text);
  return r.body.id;
}

// The report dialog posts JSON text with no content type.
const report = (promocion_id, motivo, motivo_otro = '') =>
  srv.call('reportar.php', { text: JSON.stringify({ promocion_id: String(promocion_id), motivo, motivo_otro }) });

// The review actions post JSON text with no content type, the report id as text.
const act = (script, reporte_id, extra = {}) =>
  srv.call(script, {
    token: srv.admin.token,
    text: JSON.stringify({ requester_id: srv.admin.id, reporte_id: String(reporte_id), ...extra }),
  });

async function reports() {
  const r = await srv.call('get_reportes.php', { token: srv.admin.token, query: { requester_id: srv.admin.id } });
  assert.equal(r.body.success, true, r.text);
  return r.body.reportes;
}

const notices = async (user) =>
  (await srv.call('get_notificaciones.php', { token: user.token, query: { usuario_id: user.id, _t: Date.now() } })).body;

describe('report life', () => {
  test('nuevo -> pendiente_revision -> rechazada promotion and a notice -> resuelto', async () => {
    const promo = await createPromotion('Promo <i>mala</i>');
    const filed = await report(promo, 'Otro', 'La imagen no carga');
    assert.equal(filed.body.success, true, filed.text);

    const r = (await reports()).find((x) => x.id === filed.body.id);
    assert.deepEqual(
      {
        estado: r.reporte_estado,
        motivo: r.motivo,
        otro: r.motivo_otro,
        titulo: r.titulo,
        autor: r.autor_nombre,
        promo: r.promocion_estado,
      },
      {
        estado: 'nuevo',
        motivo: 'Otro',
        otro: 'La imagen no carga',
        titulo: 'Promo <i>mala</i>',
        autor: srv.moderator.username,
        promo: 'activa',
      }
    );

    assert.equal((await act('proceder_reporte.php', filed.body.id)).body.success, true);
    assert.equal((await reports()).find((x) => x.id === filed.body.id).reporte_estado, 'pendiente_revision');
    // Proceeding twice is refused: it is no longer new.
    assert.equal((await act('proceder_reporte.php', filed.body.id)).status, 409);

    const rej = await act('rechazar_reporte.php', filed.body.id, { motivo: 'Corrige el precio' });
    assert.equal(rej.body.success, true, rej.text);
    const one = await srv.call('promociones.php', { query: { id: promo } });
    assert.equal(one.body.promociones[0].estado, 'rechazada');
    assert.equal(one.body.promociones[0].rechazo_motivo, 'Corrige el precio');
    const listed = (await srv.call('promociones.php')).body.promociones.map((p) => p.id);
    assert.ok(!listed.includes(promo), 'a rejected promotion leaves the list');

    const n = await notices(srv.moderator);
    assert.equal(n.success, true);
    const notice = n.notificaciones.find((x) => x.promocion_id === promo);
    assert.ok(notice, JSON.stringify(n));
    assert.equal(notice.leida, 0);
    assert.match(notice.mensaje, /Corrige el precio/);
    assert.ok(!notice.mensaje.includes('<i>'), 'the title is escaped inside the notice');
    assert.ok(!Number.isNaN(Date.parse(notice.created_at)));
    // The administrator, who is not the author, got nothing.
    assert.equal((await notices(srv.admin)).notificaciones.length, 0);

    assert.equal((await act('solucionar_reporte.php', filed.body.id)).body.success, true);
    assert.equal((await reports()).find((x) => x.id === filed.body.id).reporte_estado, 'resuelto');
    assert.equal((await act('rechazar_reporte.php', filed.body.id, { motivo: 'x' })).status, 409);
  });

  test('an edit by the author brings a rejected promotion back to the list', async () => {
    const promo = await createPromotion('Volverá');
    const filed = await report(promo, 'Texto Incorrecto');
    await act('proceder_reporte.php', filed.body.id);
    await act('rechazar_reporte.php', filed.body.id, { motivo: 'typo' });
    const e = await srv.call('edit_promocion.php', { token: srv.moderator.token, form: { id: String(promo), titulo: 'Volvió' } });
    assert.equal(e.body.success, true);
    const p = (await srv.call('promociones.php')).body.promociones.find((x) => x.id === promo);
    assert.equal(p.estado, 'activa');
    assert.equal(p.rechazo_motivo, null);
  });

  test('reports are refused for unknown promotions and for "Otro" without text', async () => {
    for (const [args, status] of [
      [[424242, 'Imagen Incorrecta'], 404],
      [[await createPromotion('p'), 'Otro', '  '], 400],
      [[1, ''], 400],
    ]) {
      const r = await report(...args);
      assert.equal(r.status, status, r.text);
      assert.equal(r.body.success, false);
      assert.ok(r.body.message);
    }
  });

  test('delete removes a report; deleting the promotion removes its reports', async () => {
    const promo = await createPromotion('Con reportes');
    const a = await report(promo, 'Imagen Incorrecta');
    const b = await report(promo, 'Texto Incorrecto');
    assert.equal((await act('delete_reporte.php', a.body.id)).body.success, true);
    assert.equal((await act('delete_reporte.php', a.body.id)).status, 404);
    await srv.call('delete_promocion.php', { token: srv.moderator.token, form: { id: String(promo) } });
    assert.ok(!(await reports()).some((x) => x.id === b.body.id));
  });
});

describe('notices', () => {
  test('newest first; reading marks one read, only for its owner', async () => {
    const ids = [];
    for (const t of ['Primera', 'Segunda']) {
      const promo = await createPromotion(t);
      const filed = await report(promo, 'Imagen Incorrecta');
      await act('rechazar_reporte.php', filed.body.id, { motivo: t });
      ids.push(promo);
    }
    const list = (await notices(srv.moderator)).notificaciones;
    const ours = list.filter((n) => ids.includes(n.promocion_id));
    assert.deepEqual(
      ours.map((n) => n.promocion_id),
      [ids[1], ids[0]]
    );
    assert.ok(list[0].id > list[list.length - 1].id);

    const target = ours[0];
    // Someone else's notice cannot be read by the administrator.
    const foreign = await srv.call('leer_notificacion.php', { token: srv.admin.token, text: JSON.stringify({ id: target.id }) });
    assert.equal(foreign.status, 404);
    const mine = await srv.call('leer_notificacion.php', { token: srv.moderator.token, text: JSON.stringify({ id: target.id }) });
    assert.equal(mine.body.success, true);
    const after = (await notices(srv.moderator)).notificaciones;
    assert.equal(after.find((n) => n.id === target.id).leida, 1);
    assert.equal(after.find((n) => n.id === ours[1].id).leida, 0);
  });
});
