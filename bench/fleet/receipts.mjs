// An alert to N connected workstations through the real orbia-server, with
// the workstations reporting their receipts (as the page does) and not,
// side by side: the time until every workstation has the alert (the
// broadcast itself), the time until every receipt is stored (reporting), and
// the server's CPU per round; the difference of CPU between the two runs
// over N is the relay's cost per receipt.
//   node bench/fleet/receipts.mjs [--clients 5000] [--workers 4] [--rounds 3]
import { fork } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../../tests/lib/server.mjs';
import { connectClient } from '../../tests/realtime/support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(
  process.argv
    .slice(2)
    .join(' ')
    .split('--')
    .filter(Boolean)
    .map((a) => a.trim().split(/\s+/))
);
const N = Number(args.clients ?? 5000);
const WORKERS = Number(args.workers ?? 4);
const ROUNDS = Number(args.rounds ?? 3);
const TICK = 1e9 / 100; // clock ticks per second of /proc/<pid>/stat (USER_HZ)

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * TICK) / 1e9;
}

async function run(receipts) {
  const srv = await startServer({ realtime: true });
  const workers = [];
  try {
    const per = Math.ceil(N / WORKERS);
    for (let w = 0; w < WORKERS; w++) {
      const count = Math.min(per, N - w * per);
      const child = fork(
        path.join(here, 'receipts-worker.mjs'),
        [String(srv.realtimePort), String(count), `w${w}`, receipts ? 'report' : 'silent'],
        { stdio: 'inherit' }
      );
      workers.push(child);
      await new Promise((r) => child.once('message', r));
    }
    const admin = await connectClient(srv.realtimeUrl, { transports: ['websocket'], upgrade: false });
    const results = [];
    for (let round = 0; round < ROUNDS; round++) {
      const marker = `bench-${receipts}-${round}-${Date.now()}`;
      for (const w of workers) w.send({ measure: marker });
      const done = workers.map((w) => new Promise((r) => w.once('message', r)));
      const cpu0 = cpuSeconds(srv.proc.pid);
      const t0 = process.hrtime.bigint();
      admin.emit('enviar_mensaje_global', { mensaje: marker, imagen_url: null, duracion_pantalla: 0, token: srv.admin.token });
      const lasts = await Promise.all(done);
      const broadcastMs = Number(lasts.map((m) => BigInt(m.last)).reduce((a, b) => (a > b ? a : b)) - t0) / 1e6;
      let storedMs = null;
      if (receipts) {
        for (;;) {
          const r = await srv.call('get_recibos_mensajes.php', { token: srv.admin.token });
          const row = r.body.mensajes.find((m) => m.mensaje === marker);
          if (row && row.vistos >= N) break;
          await new Promise((res) => setTimeout(res, 20));
        }
        storedMs = Number(process.hrtime.bigint() - t0) / 1e6;
      } else {
        await new Promise((res) => setTimeout(res, 1500));
      }
      // CPU over a fixed window after the send, both modes alike.
      await new Promise((res) => setTimeout(res, 500));
      results.push({ broadcastMs, storedMs, cpuS: cpuSeconds(srv.proc.pid) - cpu0 });
    }
    admin.close();
    return results;
  } finally {
    for (const w of workers) w.send({ stop: true });
    await srv.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const off = await run(false);
const on = await run(true);
const row = (name, rs) =>
  `${name.padEnd(13)} broadcast ${median(rs.map((r) => r.broadcastMs)).toFixed(1)} ms` +
  `   all receipts stored ${rs[0].storedMs === null ? '—' : `${median(rs.map((r) => r.storedMs)).toFixed(0)} ms`}` +
  `   server CPU ${(median(rs.map((r) => r.cpuS)) * 1000).toFixed(0)} ms`;
console.log(`Alert to ${N} workstations (${WORKERS} client processes), median of ${ROUNDS} rounds`);
console.log(row('no receipts', off));
console.log(row('receipts', on));
const extraCpu = median(on.map((r) => r.cpuS)) - median(off.map((r) => r.cpuS));
console.log(
  `broadcast time, receipts / none: ${(median(on.map((r) => r.broadcastMs)) / median(off.map((r) => r.broadcastMs))).toFixed(2)}`
);
console.log(`added server CPU per receipt: ${((extraCpu / N) * 1e6).toFixed(1)} µs`);
