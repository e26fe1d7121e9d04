// Statistics over a year: a store holding a year of hourly impression rows
// for 5,000 workstations (open 10 hours a day, one promotion of 40 from 8
// laboratories on screen per hour), with the daily roll-ups the server keeps
// beside them. Times get_estadisticas.php through the real server (HTTP
// included) and, as the baseline, the same figures asked of the hourly rows
// alone with the sqlite3 CLI (what answering without roll-ups costs).
// Prints the median of each and their ratio.
//
// The store is seeded with sqlite3 while the server is stopped: posting a
// year through registrar_impresiones.php would take hours, and the rows are
// the ones the server writes (the bench checks that its totals match).
//
//   node bench/stats/stats_bench.mjs [--devices 5000] [--days 365] [--hours 10] [--promotions 40] [--rounds 5]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from '../../tests/lib/server.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => {
    if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
    return acc;
  }, [])
);
const DEVICES = Number(args.devices || 5000);
const DAYS = Number(args.days || 365);
const HOURS = Number(args.hours || 10);
const PROMOTIONS = Number(args.promotions || 40);
const LABS = 8;
const ROUNDS = Number(args.rounds || 5);
const HOUR = 3600;
const DAY = 24 * HOUR;
const DAY_START = 6 * HOUR; // Guatemala's midnight in UTC

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const gtDay = (s) => new Date((s - DAY_START) * 1000).toISOString().slice(0, 10);

function sqlite(db, sql) {
  return execFileSync('sqlite3', ['-batch', db], { input: sql, maxBuffer: 256 * 1024 * 1024 }).toString();
}

const srv = await startServer();
try {
  const labIds = [];
  for (let l = 0; l < LABS; l += 1) {
    const r = await srv.call('laboratorios.php', { token: srv.admin.token, form: { action: 'create', nombre: `Laboratorio ${l + 1}` } });
    labIds.push(r.body.id);
  }
  const promoIds = [];
  for (let p = 0; p < PROMOTIONS; p += 1) {
    const r = await srv.call('promociones.php', {
      token: srv.admin.token,
      form: {
        titulo: `Promoción ${p + 1}`,
        mensaje: '',
        intervalo: '10',
        fijada: '0',
        modo_programacion: 'rango',
        laboratorio_id: String(labIds[p % LABS]),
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
    promoIds.push(r.body.id);
  }
  // One real batch, so the server has taken each promotion's title and laboratory.
  const today = Math.floor((Date.now() / 1000 - DAY_START) / DAY) * DAY + DAY_START;
  const first = today - (DAYS - 1) * DAY;
  await srv.call('registrar_impresiones.php', {
    json: {
      device_id: 'PC-SEED',
      lote: 'seed',
      impresiones: promoIds.map((id) => ({ promocion_id: id, hora: today + 8 * HOUR, impresiones: 1, segundos: 1 })),
    },
  });
  await srv.stopProcess('SIGTERM');
  const db = fs
    .readdirSync(srv.dataDir)
    .map((f) => path.join(srv.dataDir, f))
    .find((f) => /\.(db|sqlite3?)$/.test(f));
  if (!db) throw new Error(`no store file in ${srv.dataDir}`);

  const t0 = performance.now();
  // Hour h of day d (from 08:00 Guatemala), workstation w shows promotion (w + d + h) % P.
  sqlite(
    db,
    `
PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;
DELETE FROM impresiones_hora; DELETE FROM impresiones_dia; DELETE FROM impresiones_equipo_dia; DELETE FROM impresiones_equipos;
CREATE TEMP TABLE promos AS SELECT promocion_id, ROW_NUMBER() OVER (ORDER BY promocion_id) - 1 AS k FROM impresiones_promociones;
WITH RECURSIVE w(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM w WHERE n < ${DEVICES})
INSERT INTO impresiones_equipos (numero, device_id) SELECT n, printf('PC-%05d', n) FROM w;
BEGIN;
WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < ${DAYS - 1}),
  h(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM h WHERE n < ${HOURS - 1})
INSERT INTO impresiones_hora (hora, promocion_id, device_id, impresiones, segundos)
  SELECT ${first} + d.n * ${DAY} + (2 + h.n) * ${HOUR}, p.promocion_id, e.device_id, 20 + (e.numero % 7), 600
  FROM d, h, impresiones_equipos e JOIN promos p ON p.k = (e.numero + d.n + h.n) % ${PROMOTIONS}
  ORDER BY 1, 2, 3;
INSERT INTO impresiones_equipo_dia (dia, device_id, impresiones, segundos)
  SELECT ${DAY_START} + ((hora - ${DAY_START}) / ${DAY}) * ${DAY}, device_id, SUM(impresiones), SUM(segundos)
  FROM impresiones_hora GROUP BY 1, 2;
COMMIT;`
  );
  // The reach bitmaps: bit n set when workstation number n showed the promotion that day.
  const bytes = Math.ceil((DEVICES + 1) / 8);
  const sums = sqlite(
    db,
    `.mode list
SELECT ((hora - ${DAY_START}) / ${DAY}), promocion_id, SUM(impresiones), SUM(segundos) FROM impresiones_hora GROUP BY 1, 2;`
  );
  const lines = ['BEGIN;'];
  for (const line of sums.trim().split('\n')) {
    const [dayIndex, promo, imp, seg] = line.split('|').map(Number);
    const d = dayIndex - Math.floor((first - DAY_START) / DAY);
    const k = promoIds.indexOf(promo);
    const bits = Buffer.alloc(bytes);
    for (let w = 1; w <= DEVICES; w += 1) {
      for (let h = 0; h < HOURS; h += 1) {
        if ((w + d + h) % PROMOTIONS === k) {
          bits[w >> 3] |= 1 << (w & 7);
          break;
        }
      }
    }
    lines.push(`INSERT INTO impresiones_dia VALUES (${dayIndex * DAY + DAY_START}, ${promo}, ${imp}, ${seg}, X'${bits.toString('hex')}');`);
  }
  lines.push('COMMIT;');
  sqlite(db, lines.join('\n'));
  const hourlyRows = Number(sqlite(db, 'SELECT COUNT(*) FROM impresiones_hora;'));
  console.log(
    `seeded ${hourlyRows.toLocaleString('en')} hourly rows (${DEVICES} workstations, ${DAYS} days, ${HOURS} h/day, ` +
      `${PROMOTIONS} promotions) in ${((performance.now() - t0) / 1000).toFixed(1)} s; store ${(fs.statSync(db).size / 2 ** 20).toFixed(0)} MiB`
  );
  sqlite(db, 'PRAGMA wal_checkpoint(TRUNCATE);');

  await srv.launch();
  const range = { desde: gtDay(first), hasta: gtDay(today) };
  const month = { desde: gtDay(today - 29 * DAY), hasta: gtDay(today) };
  const from = first;
  const to = today + DAY;
  const monthFrom = today - 29 * DAY;
  const baselineSql = (f, t, group) => `SELECT ${group}, SUM(h.impresiones), COUNT(DISTINCT h.device_id), SUM(h.segundos)
    FROM impresiones_hora h JOIN impresiones_promociones s ON s.promocion_id = h.promocion_id
    WHERE h.hora >= ${f} AND h.hora < ${t} GROUP BY 1;
    SELECT SUM(impresiones), COUNT(DISTINCT device_id) FROM impresiones_hora WHERE hora >= ${f} AND hora < ${t};`;
  const cases = [
    ['a year by laboratory', { ...range, agrupar: 'laboratorio' }, baselineSql(from, to, 's.laboratorio_id')],
    ['a year by promotion', { ...range, agrupar: 'promocion' }, baselineSql(from, to, 's.promocion_id')],
    ['a year by workstation', { ...range, agrupar: 'equipo' }, baselineSql(from, to, 'h.device_id')],
    ['30 days by laboratory', { ...month, agrupar: 'laboratorio' }, baselineSql(monthFrom, to, 's.laboratorio_id')],
  ];
  console.log('query                      server ms   sqlite3 over hourly rows ms   ratio');
  for (const [name, query, sql] of cases) {
    const server = [];
    const base = [];
    let answer = null;
    for (let r = 0; r < ROUNDS; r += 1) {
      let t = performance.now();
      const res = await srv.call('get_estadisticas.php', { token: srv.admin.token, query });
      server.push(performance.now() - t);
      if (!res.body?.success) throw new Error(res.text);
      answer = res.body;
      t = performance.now();
      sqlite(db, sql);
      base.push(performance.now() - t);
    }
    const check = sqlite(db, sql).trim().split('\n').at(-1).split('|').map(Number);
    if (check[0] !== answer.impresiones || check[1] !== answer.equipos) {
      throw new Error(`${name}: server says ${answer.impresiones}/${answer.equipos}, the hourly rows ${check[0]}/${check[1]}`);
    }
    const s = median(server);
    const b = median(base);
    console.log(`${name.padEnd(26)} ${s.toFixed(1).padStart(9)}   ${b.toFixed(1).padStart(27)}   ${(b / s).toFixed(1)}×`);
  }
} finally {
  await srv.close();
}
