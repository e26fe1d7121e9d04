// Widget snapshots through orbia-realtime with simulated workstations: who
// may ask, what a workstation that is off or too slow gets, the size bound,
// and that the picture goes back to the asking connection only.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';
import { io, startRelay, waitFor } from './support.mjs';

const OPTIONS = { transports: ['websocket'], upgrade: false };
// A 1 × 1 PNG, as a host would send a (much larger) one.
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let relay;
const open = [];

function connect() {
  const socket = io(relay.url, { forceNew: true, reconnection: false, ...OPTIONS });
  open.push(socket);
  socket.seen = [];
  socket.onAny((event) => socket.seen.push(event));
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', reject);
  });
}

// A workstation whose host answers tomar_captura with `answer()` (nothing
// when it returns undefined: a host that never answers).
async function workstation(answer) {
  const s = await connect();
  s.deviceId = crypto.randomUUID();
  s.asked = 0;
  s.on('tomar_captura', (_payload, ack) => {
    s.asked += 1;
    const reply = answer();
    if (reply !== undefined) ack(reply);
  });
  const ack = await s.timeout(5000).emitWithAck('registrar_dispositivo', { device_id: s.deviceId, device_name: 'Caja 1' });
  assert.equal(ack.ok, true);
  return s;
}

async function staff(token) {
  const s = await connect();
  const ack = await s.timeout(5000).emitWithAck('autenticar_staff', { token });
  assert.equal(ack.staff, true);
  return s;
}

const ask = (socket, deviceId, token, ms = 30000) => socket.timeout(ms).emitWithAck('captura_dispositivo', { device_id: deviceId, token });

before(async () => {
  relay = await startRelay();
});
after(async () => {
  for (const s of open) s.close();
  await relay.stop();
});

test('the picture goes back to the asking administrator only', async () => {
  const taken = Date.UTC(2027, 0, 2, 15, 30);
  const ws = await workstation(() => ({ ok: true, imagen: PIXEL, tomada_ms: taken }));
  const other = await workstation(() => ({ ok: true, imagen: PIXEL }));
  const asking = await staff(relay.sessions.admin.token);
  const bystander = await staff(relay.sessions.admin.token);
  const answer = await ask(asking, ws.deviceId, relay.sessions.admin.token);
  assert.deepEqual(answer, { ok: true, device_id: ws.deviceId, imagen: PIXEL, tomada_ms: taken });
  assert.equal(ws.asked, 1);
  assert.equal(other.asked, 0);
  // A later round trip on the bystander proves nothing was on its way to it.
  await bystander.timeout(5000).emitWithAck('autenticar_staff', { token: relay.sessions.admin.token });
  assert.deepEqual(bystander.seen, []);
  assert.deepEqual(asking.seen, []);
});

test('refusals: not an administrator, workstation off, oversize, invalid or refused answer', async () => {
  const big = `data:image/jpeg;base64,${'A'.repeat(720 * 1024)}`;
  const cases = [
    { name: 'no token', token: undefined, reply: { ok: true, imagen: PIXEL }, asked: 0, message: 'Sesión no válida o sin permiso.' },
    {
      name: 'moderator',
      token: relay.sessions.moderator.token,
      reply: { ok: true, imagen: PIXEL },
      asked: 0,
      message: 'Sesión no válida o sin permiso.',
    },
    { name: 'oversize', reply: { ok: true, imagen: big }, asked: 1, message: 'La captura del equipo supera el tamaño permitido.' },
    {
      name: 'not an image',
      reply: { ok: true, imagen: 'data:text/html;base64,PGI+' },
      asked: 1,
      message: 'El equipo no envió una captura válida.',
    },
    {
      name: 'host refuses',
      reply: { ok: false, message: 'Este equipo no puede tomar capturas.' },
      asked: 1,
      message: 'Este equipo no puede tomar capturas.',
    },
  ];
  const admin = await staff(relay.sessions.admin.token);
  for (const c of cases) {
    const ws = await workstation(() => c.reply);
    const token = 'token' in c ? c.token : relay.sessions.admin.token;
    const answer = await ask(admin, ws.deviceId, token);
    assert.deepEqual(answer, { ok: false, message: c.message }, c.name);
    assert.equal(ws.asked, c.asked, c.name);
  }

  const gone = await workstation(() => ({ ok: true, imagen: PIXEL }));
  gone.close();
  await waitFor(async () => (await ask(admin, gone.deviceId, relay.sessions.admin.token)).message?.includes('no está conectado'), {
    what: 'the closed workstation counted off',
    timeout: 30000,
  });
  const never = await ask(admin, crypto.randomUUID(), relay.sessions.admin.token);
  assert.deepEqual(never, { ok: false, message: 'El equipo no está conectado; no se puede pedir una captura.' });
});

test('a workstation that does not answer gets a timeout answer', async () => {
  const ws = await workstation(() => undefined);
  const admin = await staff(relay.sessions.admin.token);
  const answer = await ask(admin, ws.deviceId, relay.sessions.admin.token, 60000);
  assert.deepEqual(answer, { ok: false, message: 'El equipo no respondió a tiempo a la captura.' });
  assert.equal(ws.asked, 1);
});
