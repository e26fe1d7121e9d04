// Staff actions on the real server that the feed tests need, sent the way the
// editor and the management list send them.
import { execFileSync } from 'node:child_process';

/** PNG bytes made by ImageMagick. */
export function png(color = '#10b981', size = '96x64') {
  return execFileSync('convert', ['-size', size, `xc:${color}`, 'png:-']);
}

// The editor's field set for mode "rango" without dates; `fields` overrides.
const EDITOR_FIELDS = {
  titulo: 'Promo',
  mensaje: '',
  intervalo: '10',
  fijada: '0',
  modo_programacion: 'rango',
  laboratorio_id: '',
  url_externa: '',
  fecha_inicio: '',
  fecha_fin: '',
  multiples_fechas: '[]',
  fecha_inicio2: '',
  fecha_fin2: '',
  orden: '0',
  meses: '',
  semanas_mes: '',
  dias_semana: '',
};

function form(fields, image) {
  const out = { ...EDITOR_FIELDS, ...fields };
  if (image) out.imagen = { data: image, type: 'image/png', name: 'promo.png' };
  return out;
}

function must(what, r) {
  if (!r.body || r.body.success !== true) throw new Error(`${what} refused (HTTP ${r.status}): ${r.text}`);
  return r.body;
}

/** Promotion upkeep through `srv` (tests/lib/server.mjs) with the administrator's token. */
export function promotions(srv) {
  const token = () => srv.admin.token;
  return {
    /** Creates a promotion; answers the stored record. */
    async create(fields = {}, image = null) {
      const body = must('promociones.php', await this.attempt(fields, image));
      return body.promocion;
    },
    /** Sends a new promotion; answers the server's reply, whatever it is. */
    attempt(fields = {}, image = null) {
      return srv.call('promociones.php', { token: token(), form: form(fields, image) });
    },
    async edit(record, fields) {
      // The editor sends the whole field set again, as the record holds it.
      const current = {};
      for (const k of Object.keys(EDITOR_FIELDS)) current[k] = record[k] ?? '';
      current.intervalo = String(record.intervalo_segundos);
      return must(
        'edit_promocion.php',
        await srv.call('edit_promocion.php', {
          token: token(),
          form: { ...current, ...fields, id: String(record.id) },
        })
      );
    },
    async remove(id) {
      return must('delete_promocion.php', await srv.call('delete_promocion.php', { token: token(), form: { id: String(id) } }));
    },
    async removeAll() {
      return must(
        'delete_all_promociones.php',
        await srv.call('delete_all_promociones.php', {
          token: token(),
          json: { userId: srv.admin.id, requester_id: srv.admin.id },
        })
      );
    },
    async list() {
      return must('promociones.php', await srv.call('promociones.php', { query: { _t: Date.now() } })).promociones;
    },
    async reports() {
      return must(
        'get_reportes.php',
        await srv.call('get_reportes.php', {
          token: token(),
          query: { requester_id: srv.admin.id },
        })
      ).reportes;
    },
  };
}
