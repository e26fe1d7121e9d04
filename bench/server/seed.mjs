// The stores the server benches measure: 500 promotions and 100 devices made
// through the API as the editor makes them, then grown in SQLite by copying
// those rows with new titles and positions (the API takes about a minute per
// thousand).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { startServer } from '../../tests/lib/server.mjs';

export const API_PROMOTIONS = 500;
export const API_DEVICES = 100;

export function sql(db, text) {
  const r = spawnSync('sqlite3', [db], { input: text, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return r.stdout;
}

export async function seedThroughApi(srv) {
  const lab = await srv.call('laboratorios.php', {
    query: { action: 'create' },
    token: srv.admin.token,
    form: { nombre: 'Laboratorio de prueba' },
  });
  const modes = [
    {
      modo_programacion: 'rango',
      multiples_fechas: JSON.stringify([{ inicio: '2026-01-01', fin: '2026-12-31' }]),
      fecha_inicio: '2026-01-01',
      fecha_fin: '2026-12-31',
    },
    { modo_programacion: 'trimestre', meses: 'Q1,Q2,Q3,Q4', dias_semana: '1,2,3,4,5' },
    { modo_programacion: 'semanal', meses: '1,2,3,4,5,6,7,8,9,10,11,12', semanas_mes: '1,2,3,4,5', dias_semana: '1,3,5' },
  ];
  for (let i = 0; i < API_PROMOTIONS; i += 25) {
    await Promise.all(
      Array.from({ length: Math.min(25, API_PROMOTIONS - i) }, (_, k) => {
        const n = i + k;
        return srv
          .call('promociones.php', {
            token: srv.admin.token,
            form: {
              titulo: `Promoción número ${n}: <b>descuento</b> especial`,
              mensaje: `Aprovecha el ${n % 50}% de descuento en productos seleccionados. Válido en todas las sucursales.`,
              intervalo: String(5 + (n % 20)),
              fijada: String(n % 7 === 0 ? 1 : 0),
              laboratorio_id: n % 2 ? String(lab.body.id) : '',
              url_externa: n % 3 === 0 ? `https://www.canva.com/design/DAF${n}abc/view?embed` : '',
              ...modes[n % modes.length],
            },
          })
          .then((r) => {
            if (!r.body?.success) throw new Error(r.text);
          });
      })
    );
  }
  for (let i = 0; i < API_DEVICES; i += 25) {
    await Promise.all(
      Array.from({ length: Math.min(25, API_DEVICES - i) }, (_, k) =>
        srv
          .call('register_device.php', {
            form: { device_id: `PC-${i + k}`, nombre: `Caja ${i + k} — sucursal «Centro»`, user_code: `U${i + k}` },
          })
          .then((r) => {
            if (!r.body?.success) throw new Error(r.text);
          })
      )
    );
  }
}

// Repeats the API-made rows until the store holds `promotions` and `devices`.
export function growStore(db, promotions, devices) {
  const cols = sql(db, "SELECT name FROM pragma_table_info('promociones') WHERE name <> 'id';").trim().split('\n');
  const picked = cols
    .map((c) => (c === 'titulo' ? `titulo || ' (copia ' || n.k || ')'` : c === 'orden' ? `orden + n.k * ${API_PROMOTIONS}` : c))
    .join(', ');
  const copies = Math.ceil(promotions / API_PROMOTIONS) - 1;
  const have = Number(sql(db, 'SELECT count(*) FROM promociones;'));
  if (copies > 0 && have < promotions) {
    sql(
      db,
      `WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ${copies})
      INSERT INTO promociones (${cols.join(', ')})
      SELECT ${picked} FROM n, (SELECT * FROM promociones WHERE id <= ${API_PROMOTIONS} ORDER BY id LIMIT ${API_PROMOTIONS}) AS p
      ORDER BY n.k, p.id LIMIT ${promotions - have};`
    );
  }
  const haveDevices = Number(sql(db, 'SELECT count(*) FROM dispositivos;'));
  if (devices > haveDevices) {
    sql(
      db,
      `WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ${devices - haveDevices})
      INSERT INTO dispositivos (device_id, nombre, user_code, registered_at, last_register)
      SELECT 'PC-copia-' || n.k, 'Caja ' || n.k || ' — sucursal «Norte»', 'U' || n.k, strftime('%s'), strftime('%s') FROM n;`
    );
  }
}

/** The store made through the API in a new folder `dir`. */
export async function seedStore(dir) {
  fs.mkdirSync(dir);
  const srv = await startServer({ exitPassword: null, dataDir: dir });
  await seedThroughApi(srv);
  await srv.close();
}

/** A store as the server leaves it after its first start, nothing in it. */
export async function emptyStore(dir) {
  const srv = await startServer({ exitPassword: null, dataDir: dir, users: false });
  await srv.close();
}
