// promociones.php for workstations that name themselves (device_id), side
// by side with the list for no one in particular (what every widget asked
// before targets), on one server: 500 promotions, 20 of them targeted at one
// of 10 sites or at single workstations, 1,000 registered workstations spread
// over the sites. wrk picks a random workstation per request (a Lua script),
// so the server answers from many cached variants at once. Then the cost of a
// change: how long the 1,000 workstations' first requests take after a
// workstation moves to another site (every variant is built again), beside the
// same sweep once warm. Prints medians and their ratios.
//
//   node bench/server/targeted_list_bench.mjs [--rounds 3] [--duration 10] [--connections 16] [--threads 2]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../../tests/lib/server.mjs';
import { benchOptions, median, wrk as wrkRun } from './wrk.mjs';

const load = benchOptions();
const ROUNDS = load.rounds;
const PROMOTIONS = 500;
const TARGETED = 20;
const SITES = 10;
const DEVICES = 1000;

const wrk = async (url, script) => (await wrkRun(url, { ...load, script })).rps;

const call = async (srv, script, options) => {
  const r = await srv.call(script, options);
  if (!r.body?.success) throw new Error(`${script}: ${r.text}`);
  return r.body;
};

async function seed(srv) {
  const token = srv.admin.token;
  const sites = [];
  for (let s = 0; s < SITES; s++)
    sites.push((await call(srv, 'sedes.php', { token, form: { action: 'create', nombre: `Sucursal ${s + 1}` } })).id);
  const devices = Array.from({ length: DEVICES }, (_, i) => `PC-${String(i).padStart(4, '0')}`);
  for (let i = 0; i < DEVICES; i += 50) {
    await Promise.all(
      devices
        .slice(i, i + 50)
        .map((id) => call(srv, 'register_device.php', { form: { device_id: id, nombre: `Caja ${id}`, user_code: 'null' } }))
    );
  }
  for (let s = 0; s < SITES; s++) {
    await call(srv, 'asignar_sede.php', {
      token,
      form: { device_ids: JSON.stringify(devices.filter((_, i) => i % SITES === s)), sede_id: String(sites[s]) },
    });
  }
  for (let i = 0; i < PROMOTIONS; i += 25) {
    await Promise.all(
      Array.from({ length: Math.min(25, PROMOTIONS - i) }, (_, k) => {
        const n = i + k;
        const form = {
          titulo: `Promoción número ${n}: descuento especial`,
          intervalo: String(5 + (n % 20)),
          mensaje: `Aprovecha el ${n % 50}% de descuento en productos seleccionados.`,
          modo_programacion: 'rango',
          multiples_fechas: '[]',
        };
        // One promotion in 25 has a target: a site, or (every fifth of those) three workstations.
        if (n % 25 === 0 && n / 25 < TARGETED) {
          const t = n / 25;
          form.destino = JSON.stringify(
            t % 5 === 4 ? { equipos: [devices[t], devices[t + 1], devices[t + 2]] } : { sedes: [sites[t % SITES]] }
          );
        }
        return call(srv, 'promociones.php', { token, form });
      })
    );
  }
  return { sites, devices };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-bench-targets-'));
const srv = await startServer({ exitPassword: null });
try {
  const { sites, devices } = await seed(srv);
  const plainUrl = `${srv.apiBase}/promociones.php?_t=1765700000000`;
  const listPath = new URL(plainUrl).pathname;
  const script = path.join(work, 'devices.lua');
  fs.writeFileSync(
    script,
    `
math.randomseed(42)
request = function()
  return wrk.format("GET", string.format("${listPath}?device_id=PC-%04d&_t=1765700000000", math.random(0, ${DEVICES - 1})))
end
`
  );
  const plain = JSON.parse(await (await fetch(plainUrl)).text()).promociones.length;
  const one = JSON.parse(await (await fetch(`${plainUrl}&device_id=${devices[0]}`)).text()).promociones.length;
  if (plain !== PROMOTIONS || one >= plain) throw new Error(`unexpected lists: ${plain} for all, ${one} for ${devices[0]}`);

  await wrk(plainUrl);
  await wrk(plainUrl, script);
  const plainRps = [];
  const namedRps = [];
  for (let r = 0; r < ROUNDS; r++) {
    plainRps.push(await wrk(plainUrl));
    namedRps.push(await wrk(plainUrl, script));
  }

  // Every workstation once, one request at a time: after a change, and warm.
  const sweep = async () => {
    const t0 = process.hrtime.bigint();
    for (const id of devices) {
      const res = await fetch(`${plainUrl}&device_id=${id}`);
      if (!res.ok) throw new Error(`${id}: ${res.status}`);
      await res.arrayBuffer();
    }
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  const cold = [];
  const warm = [];
  for (let r = 0; r < ROUNDS; r++) {
    await call(srv, 'asignar_sede.php', {
      token: srv.admin.token,
      form: { device_ids: JSON.stringify([devices[r]]), sede_id: String(sites[(r + 1) % SITES]) },
    });
    cold.push(await sweep());
    warm.push(await sweep());
  }
  const variants = new Set();
  for (const id of devices.slice(0, 100)) variants.add((await fetch(`${plainUrl}&device_id=${id}`)).headers.get('etag'));

  const p = median(plainRps);
  const n = median(namedRps);
  console.log(
    `promociones.php, ${PROMOTIONS} promotions (${TARGETED} targeted), ${SITES} sites, ${DEVICES} workstations; ` +
      `wrk -t${load.threads} -c${load.connections} -d${load.duration}s, ${ROUNDS} alternating rounds, ${os.cpus().length} cores, ` +
      `load average ${os.loadavg()[0].toFixed(1)}`
  );
  console.log('');
  console.log('| request                                  | median req/s |');
  console.log('|------------------------------------------|-------------:|');
  console.log(`| no device named (the list as before)     | ${p.toFixed(0).padStart(12)} |`);
  console.log(`| device_id of a random workstation        | ${n.toFixed(0).padStart(12)} |`);
  console.log('');
  console.log(`throughput ratio named / not named: ${(n / p).toFixed(2)}`);
  console.log(`distinct answers among the first 100 workstations: ${variants.size}`);
  console.log(
    `${DEVICES} workstations one after another, after a move to another site: median ${median(cold).toFixed(0)} ms; ` +
      `warm: ${median(warm).toFixed(0)} ms; ratio ${(median(cold) / median(warm)).toFixed(2)}`
  );
  console.log(
    `rounds (req/s) not named: ${plainRps.map((x) => x.toFixed(0)).join(', ')}; named: ${namedRps.map((x) => x.toFixed(0)).join(', ')}`
  );
} finally {
  await srv.close();
  fs.rmSync(work, { recursive: true, force: true });
}
