// What staff wait for with several nodes: the time from a staff event to its
// answer, sent to the first of two orbia-server nodes on one PostgreSQL store
// that each hold half of a fleet of workstations, for the build under test
// against a baseline build (another checkout's build folder), side by side in
// one run, alternating which goes first in each pass. Also prints the answers,
// so that what each build counts shows beside what it costs.
//   bench/realtime/cluster_answers.sh BASELINE_BUILD_DIR [--fleet 10000] [--chosen 2000] [--rounds 20] [--passes 2]
//                                     [--pause 300]
// --pause: milliseconds between two sends. A person sends one at a time, and by
// then the last send's receipts are written; at 40 (back to back, within the
// relay's rate) the store work of the last send is still under way.
import { fork } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : def;
};
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const fleetSize = Number(arg('fleet', '10000'));
const chosen = Number(arg('chosen', '2000'));
const rounds = Number(arg('rounds', '20'));
const passes = Number(arg('passes', '2'));
const pause = Number(arg('pause', '300'));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// One deployment of the build in ORBIA_BUILD_DIR: answers { case: { ms: [...], answer } }.
async function measureOne() {
  const { startServer } = await import('../../tests/lib/server.mjs');
  const { requireFromWeb } = await import('../../tests/lib/deps.mjs');
  const { waitUntil } = await import('../../tests/lib/wait.mjs');
  const { cppFleet } = await import('./clients.mjs');
  const { io } = requireFromWeb('socket.io-client');

  const a = await startServer({ store: 'postgresql', realtime: true });
  const b = await startServer({ store: 'postgresql', postgresUrl: a.postgresUrl, realtime: true, users: false, exitPassword: null });
  const half = fleetSize / 2;
  // Every machine registered, as a deployment's are, and as many again that are off
  // (a command waits for those).
  a.sql(
    `INSERT INTO dispositivos (device_id, nombre, user_code, registered_at, last_register) ` +
      `SELECT p || '-' || i, p || '-' || i, NULL, 0, 0 FROM generate_series(1, ${half}) i, (VALUES ('banco-a'), ('banco-b'), ('banco-apagada')) v(p)`
  );
  const fleets = [cppFleet(a.realtimePort, half, '127.0.0.1', 'banco-a'), cppFleet(b.realtimePort, half, '127.0.0.1', 'banco-b')];
  await Promise.all(fleets.map((f) => f.ready));
  await waitUntil(() => Number(a.sql('SELECT count(*) FROM presencia WHERE online = 1')) === fleetSize, {
    timeoutMs: 120000,
    intervalMs: 200,
    what: 'the whole fleet online in the store',
  });
  const staff = io(a.realtimeUrl, { transports: ['websocket'], forceNew: true, reconnection: false });
  await new Promise((resolve, reject) => {
    staff.once('connect', resolve);
    staff.once('connect_error', reject);
  });
  const token = a.admin.token;
  await staff.timeout(10000).emitWithAck('autenticar_staff', { token });
  // The bench client numbers its workstations from 1.
  const ids = (prefix, n) => Array.from({ length: n }, (_, i) => `${prefix}-${i + 1}`);
  // Chosen machines on both nodes, and ten that are off.
  const target = { equipos: [...ids('banco-a', chosen / 2), ...ids('banco-b', chosen / 2), ...ids('banco-apagada', 10)] };
  const alert = (destino) => ({ mensaje: 'Banco', imagen_url: null, duracion_pantalla: 5, token, destino });
  const cases = {
    'alert to every page': ['enviar_mensaje_global', () => alert(null)],
    [`alert to ${chosen} chosen machines`]: ['enviar_mensaje_global', () => alert(target)],
    [`command to ${chosen} chosen machines`]: ['comando_global_dispositivos', () => ({ comando: 'update', token, destino: target })],
    'command to every machine': ['comando_global_dispositivos', () => ({ comando: 'update', token })],
    'command to one machine on the other node': ['comando_dispositivo', () => ({ device_id: 'banco-b-7', comando: 'update', token })],
  };
  const out = {};
  for (const [name, [event, payload]] of Object.entries(cases)) {
    const ms = [];
    let answer = null;
    for (let r = 0; r < rounds; ++r) {
      const began = performance.now();
      answer = await staff.timeout(30000).emitWithAck(event, payload());
      ms.push(performance.now() - began);
      await new Promise((resolve) => setTimeout(resolve, pause));
    }
    out[name] = { ms, answer };
  }
  staff.close();
  for (const f of fleets) f.quit();
  await b.close();
  await a.close();
  return out;
}

function runChild(buildDir) {
  return new Promise((resolve, reject) => {
    const child = fork(fileURLToPath(import.meta.url), ['--child', ...process.argv.slice(2)], {
      env: { ...process.env, ORBIA_BUILD_DIR: buildDir, ORBIA_SOURCE_DIR: root },
    });
    child.once('message', resolve);
    child.once('exit', (code) => code !== 0 && reject(new Error(`the run with ${buildDir} exited ${code}`)));
  });
}

if (process.argv.includes('--child')) {
  process.send(await measureOne());
  process.exit(0);
}

const baseline = process.argv[2];
const current = process.env.ORBIA_BUILD_DIR || path.join(root, 'build');
if (!baseline || baseline.startsWith('--')) {
  console.error('usage: cluster_answers.mjs BASELINE_BUILD_DIR [--fleet N] [--chosen N] [--rounds N] [--passes N]');
  process.exit(2);
}
const results = { baseline: {}, current: {} };
for (let pass = 0; pass < passes; ++pass) {
  const order = pass % 2 === 0 ? ['baseline', 'current'] : ['current', 'baseline'];
  for (const which of order) {
    const got = await runChild(which === 'baseline' ? baseline : current);
    for (const [name, { ms, answer }] of Object.entries(got)) {
      const r = (results[which][name] ??= { ms: [], answer });
      r.ms.push(...ms);
      r.answer = answer;
    }
  }
}
console.log(
  `Answer time on node 1 of 2, ${fleetSize} workstations (half on each), ${rounds} x ${passes} rounds ${pause} ms apart; median ms`
);
console.log("| event | baseline | this build | ratio | baseline answer | this build's answer |");
console.log('|---|---|---|---|---|---|');
for (const name of Object.keys(results.current)) {
  const b = results.baseline[name];
  const c = results.current[name];
  const [mb, mc] = [median(b.ms), median(c.ms)];
  console.log(
    `| ${name} | ${mb.toFixed(1)} | ${mc.toFixed(1)} | ${(mc / mb).toFixed(2)} | \`${JSON.stringify(b.answer)}\` | \`${JSON.stringify(c.answer)}\` |`
  );
}
