// The relay inside the real orbia-server: staff tokens are the API's login
// sessions, device presence shows in get_dispositivos.php, and stopping the
// server closes realtime connections cleanly.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';
import { runCommand, startServer } from '../lib/server.mjs';
import { collect, connectClient, rawSocketIo, sleep, waitFor } from './support.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };

let srv;
const open = [];
before(async () => {
  srv = await startServer({ realtime: true });
});
after(async () => {
  for (const s of open) s.close();
  await srv.close();
});

async function page() {
  const s = await connectClient(srv.realtimeUrl, PAGE);
  open.push(s);
  s.commands = collect(s, 'ejecutar_comando');
  s.alerts = collect(s, 'nuevo_mensaje_global');
  s.interventions = collect(s, 'nueva_intervencion');
  return s;
}

const ack = (s, event, payload) => new Promise((resolve) => s.emit(event, payload, resolve));

async function devices() {
  const r = await srv.call('get_dispositivos.php', { token: srv.admin.token });
  assert.equal(r.status, 200);
  return r.body.dispositivos;
}

test('a registered device shows online while bound and offline once it leaves', async () => {
  const deviceId = crypto.randomUUID();
  const reg = await srv.call('register_device.php', { form: { device_id: deviceId, nombre: 'Caja Norte', user_code: 'CajaNorte12345' } });
  assert.equal(reg.status, 200);
  const before = (await devices()).find((d) => d.device_id === deviceId);
  assert.equal(before.estado, 'offline');

  const ws = await page();
  ws.emit('registrar_dispositivo', { device_id: deviceId, device_name: 'Caja Norte', user_code: 'CajaNorte12345' });
  await waitFor(async () => (await devices()).find((d) => d.device_id === deviceId).estado === 'online', { what: 'online' });
  const online = (await devices()).find((d) => d.device_id === deviceId);
  assert.equal(online.nombre, 'Caja Norte');
  assert.ok(online.ultimo_acceso);

  ws.close();
  await waitFor(async () => (await devices()).find((d) => d.device_id === deviceId).estado === 'offline', { what: 'offline' });
});

test('commands need an administrator session of the API; alerts any staff session', async () => {
  const target = await page();
  const deviceId = crypto.randomUUID();
  target.emit('registrar_dispositivo', { device_id: deviceId, device_name: 'Caja Sur', user_code: null });
  const moderator = await page();
  assert.deepEqual(await ack(moderator, 'autenticar_staff', { token: srv.moderator.token }), { staff: true, role: 'moderador' });

  moderator.emit('comando_dispositivo', { device_id: deviceId, comando: 'uninstall', admin: 'moderadora', token: srv.moderator.token });
  moderator.emit('enviar_mensaje_global', {
    role: 'moderador',
    username: 'moderadora',
    mensaje: 'Aviso',
    imagen_url: null,
    duracion_pantalla: 3,
    token: srv.moderator.token,
  });
  await waitFor(() => target.alerts.length === 1, { what: 'alert' });
  // With receipts the relay names each alert; the three fields are as sent.
  const { id, ...alert } = target.alerts[0];
  assert.deepEqual(alert, { mensaje: 'Aviso', imagen_url: null, duracion_pantalla: 3 });
  assert.equal(typeof id, 'string');
  assert.ok(id.length > 0);
  assert.deepEqual(target.commands, []);

  const admin = await page();
  admin.emit('comando_dispositivo', { device_id: deviceId, comando: 'relaunch', admin: 'admin', token: srv.admin.token });
  await waitFor(() => target.commands.length === 1, { what: 'command' });
  assert.deepEqual(target.commands, [{ comando: 'relaunch' }]);
});

test('an intervention filed through the API reaches the staff pages with its id', async () => {
  const staffPage = await page();
  await ack(staffPage, 'autenticar_staff', { token: srv.admin.token });
  const workstation = await page();
  const pcId = crypto.randomUUID();
  const filed = await srv.call('solicitar_intervencion.php', {
    form: { pc_id: pcId, user_code: 'Ana12345', tipo: 'exit', motivo: 'Fin de turno' },
  });
  assert.equal(filed.status, 200);
  const request = { id: filed.body.id, pc_id: pcId, user_code: 'Ana12345', tipo: 'exit', motivo: 'Fin de turno' };
  workstation.emit('solicitar_intervencion', request);
  await waitFor(() => staffPage.interventions.length === 1, { what: 'intervention' });
  assert.deepEqual(staffPage.interventions[0], request);
  assert.deepEqual(workstation.interventions, []);
});

test('a revoked session no longer sends commands', async () => {
  const target = await page();
  const deviceId = crypto.randomUUID();
  target.emit('registrar_dispositivo', { device_id: deviceId, device_name: 'Caja Este', user_code: null });
  const admin = await page();
  const revoked = runCommand(srv.dataDir, ['revoke-sessions', srv.admin.username]);
  assert.equal(revoked.status, 0, revoked.stderr);
  admin.emit('comando_dispositivo', { device_id: deviceId, comando: 'exit', admin: 'admin', token: srv.admin.token });
  // A fresh login works again, and its command comes after the refused one.
  const fresh = await srv.login(srv.admin.username, srv.admin.password);
  admin.emit('comando_dispositivo', { device_id: deviceId, comando: 'update', admin: 'admin', token: fresh.token });
  await waitFor(() => target.commands.length === 1, { what: 'command with the fresh session' });
  assert.deepEqual(target.commands, [{ comando: 'update' }]);
  srv.admin.token = fresh.token;
});

test('an event nested 100,000 deep closes only its own connection; API and relay keep serving', async () => {
  const bystander = await page();
  const victim = await rawSocketIo(srv.realtimePort);
  const depth = 100000;
  victim.send(`42["registrar_dispositivo",{"device_id":${'['.repeat(depth)}${']'.repeat(depth)}}]`);
  await victim.closed(5000);
  assert.deepEqual(await ack(bystander, 'autenticar_staff', { token: srv.admin.token }), { staff: true, role: 'administrador' });
  assert.equal((await srv.call('promociones.php')).body.success, true);
});

// Rows of the presence table, read straight from the store.
function presenceRows(like) {
  return Number(srv.sql(`SELECT COUNT(*) FROM presencia WHERE device_id LIKE '${like}'`));
}

test('a flood of registrations from one socket neither holds up others nor fills the store', async () => {
  const flooder = await rawSocketIo(srv.realtimePort);
  const flood = 20000;
  for (let i = 0; i < flood; i++) {
    flooder.send(`42${JSON.stringify(['registrar_dispositivo', { device_id: `flood-${i}`, device_name: 'x', user_code: null }])}`);
  }
  // Others are answered meanwhile: a staff page, and an API write.
  const staffPage = await page();
  const got = {};
  ack(staffPage, 'autenticar_staff', { token: srv.admin.token }).then((a) => {
    got.staff = a;
  });
  srv.call('register_device.php', { form: { device_id: crypto.randomUUID(), nombre: 'Caja Oeste' } }).then((r) => {
    got.write = r;
  });
  // Generous bounds: before, the same flood held both back for over 20 s.
  assert.deepEqual(await waitFor(() => got.staff, { timeout: 10000, what: 'staff answer during the flood' }), {
    staff: true,
    role: 'administrador',
  });
  assert.equal((await waitFor(() => got.write, { timeout: 10000, what: 'API write during the flood' })).body.success, true);
  // The flooder's own events were handled in order; once one of its own
  // acknowledged events comes back, the flood has been read in full.
  flooder.send('420["autenticar_staff",{"token":null}]');
  for (;;) {
    const m = await flooder.nextData(15000);
    if (m.startsWith('430')) break;
  }
  await waitFor(() => presenceRows('flood-%') > 0, { what: 'presence written' });
  await sleep(500);
  const rows = presenceRows('flood-%');
  assert.ok(rows < 500, `${rows} presence rows from one socket`);
  assert.equal(flooder.isClosed, false, 'the flooder is refused events, not cut off');
  flooder.close();
});

test('stopping the server closes realtime connections cleanly, so pages reconnect later', async () => {
  const s = await page();
  const reasons = [];
  s.on('disconnect', (r) => reasons.push(r));
  await srv.stopProcess('SIGTERM');
  const { code } = await srv.exited;
  assert.equal(code, 0);
  await waitFor(() => reasons.length === 1, { what: 'disconnect' });
  assert.equal(reasons[0], 'transport close');
});
