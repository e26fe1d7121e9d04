// The Prometheus endpoint of the real orbia-server: off unless enabled, on
// its own loopback port, valid text exposition whose counters move with the
// requests, workstations and alerts it served.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { runCommand, startServer } from '../lib/server.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { collect, connectClient } from '../realtime/support.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };
let srv;
const sockets = [];

before(async () => {
  srv = await startServer({ realtime: true, metrics: true });
});
after(async () => {
  for (const s of sockets) s.close();
  await srv?.close();
});

// Parses the text format strictly: every sample belongs to a declared
// family, names and labels are well formed, values are numbers.
function parse(text) {
  const types = new Map();
  const samples = [];
  assert.ok(text.endsWith('\n'), 'the exposition ends with a newline');
  for (const line of text.slice(0, -1).split('\n')) {
    let m;
    if ((m = /^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$/.exec(line))) {
      assert.ok(!types.has(m[1]), `${m[1]} declared twice`);
      types.set(m[1], m[2]);
      continue;
    }
    if (/^# HELP [a-zA-Z_:][a-zA-Z0-9_:]* \S/.test(line)) continue;
    m = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{((?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*",?)*)\})? (\S+)$/.exec(line);
    assert.ok(m, `not a sample line: ${JSON.stringify(line)}`);
    const value = Number(m[3] === '+Inf' ? Infinity : m[3]);
    assert.ok(!Number.isNaN(value), `value of ${line}`);
    const labels = Object.fromEntries([...(m[2] || '').matchAll(/([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g)].map((x) => [x[1], x[2]]));
    const family = m[1].replace(/_(bucket|sum|count)$/, '');
    assert.ok(types.has(m[1]) || types.get(family) === 'histogram', `${m[1]} has no TYPE`);
    samples.push({ name: m[1], labels, value });
  }
  return { types, samples };
}

async function scrape() {
  const r = await fetch(srv.metricsUrl);
  assert.equal(r.status, 200);
  assert.match(r.headers.get('content-type'), /^text\/plain; version=0\.0\.4/);
  return parse(await r.text());
}

const value = (m, name, labels = {}) =>
  m.samples
    .filter((s) => s.name === name && Object.entries(labels).every(([k, v]) => s.labels[k] === v))
    .reduce((sum, s) => sum + s.value, 0);

test('off by default; when on, only on loopback and not on the API port', async () => {
  const plain = await startServer({ users: false, exitPassword: null });
  try {
    assert.ok(!plain.logs.some((l) => l?.event === 'listening' && l.service === 'metrics'));
    assert.equal((await fetch(`${plain.origin}/metrics`)).status, 404);
  } finally {
    await plain.close();
  }
  assert.match(srv.metricsUrl, /^http:\/\/127\.0\.0\.1:\d+\/metrics$/);
  assert.notEqual(new URL(srv.metricsUrl).port, String(srv.port));
  assert.equal((await fetch(`${srv.origin}/metrics`)).status, 404);
  const r = runCommand(srv.dataDir, ['check-store'], { env: { ORBIA_METRICS_ENABLED: 'true', ORBIA_METRICS_LISTEN_ADDRESS: '0.0.0.0' } });
  assert.equal(r.status, 2);
  assert.match(r.stderr, /metrics_listen_address: solo se admite una dirección local/);
});

test('requests counted by script and status, with a latency histogram', async () => {
  const before = await scrape();
  for (let i = 0; i < 3; i += 1) assert.equal((await srv.call('promociones.php', { query: { _t: i } })).status, 200);
  assert.equal((await srv.call('get_usuarios.php')).status, 401);
  assert.equal((await srv.call('no_existe.php')).status, 404);
  const after = await scrape();
  const delta = (labels) => value(after, 'orbia_http_requests_total', labels) - value(before, 'orbia_http_requests_total', labels);
  assert.equal(delta({ script: 'promociones.php', status: '200' }), 3);
  assert.equal(delta({ script: 'get_usuarios.php', status: '401' }), 1);
  assert.equal(delta({ script: 'otros', status: '404' }), 1);
  assert.equal(after.types.get('orbia_http_request_duration_seconds'), 'histogram');
  const buckets = after.samples.filter(
    (s) => s.name === 'orbia_http_request_duration_seconds_bucket' && s.labels.script === 'promociones.php'
  );
  const les = buckets.map((b) => b.labels.le);
  assert.equal(les.at(-1), '+Inf');
  for (let i = 1; i < buckets.length; i += 1) {
    assert.ok(Number(les[i] === '+Inf' ? Infinity : les[i]) > Number(les[i - 1]), 'le grows');
    assert.ok(buckets[i].value >= buckets[i - 1].value, 'buckets are cumulative');
  }
  const count = value(after, 'orbia_http_request_duration_seconds_count', { script: 'promociones.php' });
  assert.equal(buckets.at(-1).value, count);
  assert.ok(value(after, 'orbia_http_request_duration_seconds_sum', { script: 'promociones.php' }) > 0);
});

test('connected workstations, the offline queue and broadcast fan-out follow the relay', async () => {
  const admin = await connectClient(srv.realtimeUrl, PAGE);
  sockets.push(admin);
  const ack = (s, event, payload) => new Promise((resolve) => s.emit(event, payload, resolve));
  const start = await scrape();
  const ws = [];
  for (const id of ['M-1', 'M-2']) {
    const s = await connectClient(srv.realtimeUrl, PAGE);
    sockets.push(s);
    collect(s, 'nuevo_mensaje_global');
    assert.equal((await ack(s, 'registrar_dispositivo', { device_id: id, device_name: id })).ok, true);
    ws.push(s);
  }
  await waitUntil(async () => value(await scrape(), 'orbia_connected_workstations') === value(start, 'orbia_connected_workstations') + 2, {
    timeoutMs: 10000,
    what: 'two more connected workstations',
  });

  // A command for a machine that is off waits in the queue.
  const r = await srv.call('register_device.php', { form: { device_id: 'APAGADA', nombre: 'Apagada', user_code: 'Apagada12' } });
  assert.equal(r.status, 200);
  const held = await ack(admin, 'comando_dispositivo', { device_id: 'APAGADA', comando: 'relaunch', token: srv.admin.token });
  assert.equal(held.pendientes, 1);
  assert.equal(value(await scrape(), 'orbia_offline_command_queue'), value(start, 'orbia_offline_command_queue') + 1);

  const fanouts = value(start, 'orbia_broadcast_fanout_seconds_count');
  assert.equal(
    (await ack(admin, 'enviar_mensaje_global', { mensaje: 'Simulacro', imagen_url: null, duracion_pantalla: 3, token: srv.admin.token }))
      .ok,
    true
  );
  assert.equal(value(await scrape(), 'orbia_broadcast_fanout_seconds_count'), fanouts + 1);
  // Receipts reach the store: nothing stays pending.
  await waitUntil(
    async () => {
      const m = await scrape();
      return value(m, 'orbia_receipt_ops_pending') === 0 && value(m, 'orbia_receipt_batches_waiting') === 0;
    },
    { timeoutMs: 10000, what: 'receipts written' }
  );

  ws[0].close();
  await waitUntil(async () => value(await scrape(), 'orbia_connected_workstations') === value(start, 'orbia_connected_workstations') + 1, {
    timeoutMs: 10000,
    what: 'one workstation fewer',
  });
  assert.equal(value(await scrape(), 'orbia_store_errors_total'), 0);
});
