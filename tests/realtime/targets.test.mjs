// Targets through the relay inside the real orbia-server: an alert, a
// reminder or a command with a `destino` reaches only the sockets of the
// workstations it names (by site or by name), receipts count only those, and
// a targeted command waits only for targeted machines that are off. Without a
// target everything goes to every page as before.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { collect, connectClient, waitFor } from './support.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };

let srv;
const open = [];
before(async () => {
  srv = await startServer({ realtime: true });
});
after(async () => {
  for (const s of open) s.close();
  await srv?.close();
});

const ack = (s, event, payload) => new Promise((resolve) => s.emit(event, payload, resolve));

async function site(nombre) {
  const r = await srv.call('sedes.php', { token: srv.admin.token, form: { action: 'create', nombre } });
  assert.equal(r.body?.success, true, r.text);
  return r.body.id;
}

// A registered workstation, in `sedeId` when given; `online` brings its page up.
async function workstation(nombre, sedeId, { online = true } = {}) {
  const id = crypto.randomUUID();
  await srv.call('register_device.php', { form: { device_id: id, nombre, user_code: 'null' } });
  if (sedeId) {
    const r = await srv.call('asignar_sede.php', {
      token: srv.admin.token,
      form: { device_ids: JSON.stringify([id]), sede_id: String(sedeId) },
    });
    assert.equal(r.body?.success, true, r.text);
  }
  const w = { id, nombre };
  if (online) Object.assign(w, await bringUp(id));
  return w;
}

async function bringUp(id) {
  const s = await connectClient(srv.realtimeUrl, PAGE);
  open.push(s);
  const w = {
    socket: s,
    alerts: collect(s, 'nuevo_mensaje_global'),
    reminders: collect(s, 'evento_nuevo_recordatorio'),
    commands: collect(s, 'ejecutar_comando', { answer: { ok: true } }),
  };
  await ack(s, 'registrar_dispositivo', { device_id: id, device_name: 'x', user_code: null });
  return w;
}

async function staffSocket(user = srv.admin) {
  const s = await connectClient(srv.realtimeUrl, PAGE);
  open.push(s);
  assert.equal((await ack(s, 'autenticar_staff', { token: user.token })).staff, true);
  return s;
}

const alert = (destino, mensaje = 'Aviso dirigido') => ({
  role: 'administrador',
  username: 'admin',
  mensaje,
  imagen_url: null,
  duracion_pantalla: 0,
  token: srv.admin.token,
  ...(destino === undefined ? {} : { destino }),
});

test('a targeted alert reaches only its workstations and only they count as recipients', async () => {
  const zona10 = await site('Sucursal Zona 10');
  const centro = await site('Sucursal Centro');
  const a = await workstation('Zona 10 Caja 1', zona10);
  const b = await workstation('Zona 10 Caja 2', zona10);
  const c = await workstation('Centro Caja', centro);
  const named = await workstation('Caja suelta');
  const unbound = await connectClient(srv.realtimeUrl, PAGE);
  open.push(unbound);
  const unboundAlerts = collect(unbound, 'nuevo_mensaje_global');
  const sender = await staffSocket();

  const answer = await ack(sender, 'enviar_mensaje_global', alert({ sedes: [zona10], equipos: [named.id] }));
  assert.deepEqual(answer, { ok: true, alcanzados: 3 });
  await waitFor(() => a.alerts.length === 1 && b.alerts.length === 1 && named.alerts.length === 1, { what: 'the alerts' });
  // Untargeted pages stay quiet; one untargeted alert afterwards reaches
  // them, so had the targeted one been sent to them it would be there first.
  assert.equal((await ack(sender, 'enviar_mensaje_global', alert(undefined, 'Para todos'))).ok, true);
  await waitFor(() => c.alerts.length === 1 && unboundAlerts.length === 1, { what: 'the alert for all' });
  assert.deepEqual([c.alerts[0].mensaje, unboundAlerts[0].mensaje], ['Para todos', 'Para todos']);
  assert.equal(a.alerts[0].mensaje, 'Aviso dirigido');

  const receipts = async () => (await srv.call('get_recibos_mensajes.php', { token: srv.admin.token })).body.mensajes;
  await waitFor(async () => (await receipts()).some((m) => m.mensaje === 'Aviso dirigido' && m.destinatarios === 3), {
    what: 'three recipients recorded',
    timeout: 10000,
  });
  // A report from an untargeted workstation is not one of its recipients' sightings.
  const id = a.alerts[0].id;
  await ack(a.socket, 'recibo_mensaje', { tipo: 'alerta', id, estado: 'mostrado' });
  await waitFor(async () => (await receipts()).find((m) => m.id === id)?.vistos === 1, { what: 'the sighting', timeout: 10000 });
});

test('bad or unknown targets are refused with a reason; a moderator may target alerts', async () => {
  const sender = await staffSocket(srv.moderator);
  const w = await workstation('Caja moderada');
  const cases = [
    [{ sedes: [], equipos: [] }, 'Datos no válidos: destino.'],
    [{ sedes: ['1'] }, 'Datos no válidos: destino.'],
    ['todos', 'Datos no válidos: destino.'],
    [{ sedes: [987654] }, 'Una de las sedes elegidas ya no existe; actualiza la lista.'],
  ];
  for (const [destino, message] of cases) {
    const a = { ...alert(destino), token: srv.moderator.token };
    assert.deepEqual(await ack(sender, 'enviar_mensaje_global', a), { ok: false, message }, JSON.stringify(destino));
  }
  const ok = await ack(sender, 'enviar_mensaje_global', { ...alert({ equipos: [w.id] }), token: srv.moderator.token });
  assert.deepEqual(ok, { ok: true, alcanzados: 1 });
  await waitFor(() => w.alerts.length === 1, { what: 'the moderator alert' });
});

test('a reminder goes where its stored record says', async () => {
  const sede = await site('Sucursal Recordatorio');
  const member = await workstation('Recordatorio Caja', sede);
  const outsider = await workstation('Fuera Caja');
  const created = await srv.call('crear_recordatorio.php', {
    token: srv.admin.token,
    json: {
      mensaje: 'Inventario mañana',
      fecha_expiracion: new Date(Date.now() + 3600e3).toISOString(),
      duracion_pantalla: 0,
      destino: JSON.stringify({ sedes: [sede] }),
    },
  });
  assert.equal(created.body?.success, true, created.text);
  const sender = await staffSocket();
  const answer = await ack(sender, 'nuevo_recordatorio', {
    role: 'administrador',
    username: 'admin',
    recordatorio: created.body.recordatorio,
    token: srv.admin.token,
  });
  assert.deepEqual(answer, { ok: true, alcanzados: 1 });
  await waitFor(() => member.reminders.length === 1, { what: 'the reminder' });
  assert.equal(member.reminders[0].mensaje, 'Inventario mañana');
  // The next untargeted one reaches the outsider first.
  await ack(sender, 'enviar_mensaje_global', alert(undefined, 'Después'));
  await waitFor(() => outsider.alerts.length === 1, { what: 'the later alert' });
  assert.deepEqual(outsider.reminders, []);
});

test('a targeted command reaches its bound machines now and its machines that are off later, no others', async () => {
  const sede = await site('Sucursal Comandos');
  const on = await workstation('Comandos Encendida', sede);
  const off = await workstation('Comandos Apagada', sede, { online: false });
  const elsewhere = await workstation('Otra Encendida');
  const elsewhereOff = await workstation('Otra Apagada', null, { online: false });
  const admin = await staffSocket();
  const answer = await ack(admin, 'comando_global_dispositivos', {
    comando: 'relaunch',
    admin: 'admin',
    token: srv.admin.token,
    destino: { sedes: [sede] },
  });
  assert.deepEqual(answer, { ok: true, alcanzados: 1, pendientes: 1 });
  await waitFor(() => on.commands.length === 1, { what: 'the bound machine' });
  const later = await bringUp(off.id);
  await waitFor(() => later.commands.length === 1, { what: 'the machine that was off' });
  assert.deepEqual(later.commands, [{ comando: 'relaunch' }]);
  const notTargeted = await bringUp(elsewhereOff.id);
  // A command to that machine alone arrives, and nothing before it.
  await ack(admin, 'comando_dispositivo', { device_id: elsewhereOff.id, comando: 'update', admin: 'admin', token: srv.admin.token });
  await waitFor(() => notTargeted.commands.length === 1, { what: 'the later single command' });
  assert.deepEqual(notTargeted.commands, [{ comando: 'update' }]);
  await ack(admin, 'comando_dispositivo', { device_id: elsewhere.id, comando: 'exit', admin: 'admin', token: srv.admin.token });
  await waitFor(() => elsewhere.commands.length === 1, { what: 'the single command to the other machine' });
  assert.deepEqual(elsewhere.commands, [{ comando: 'exit' }]);
  await waitFor(
    async () =>
      (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.find((d) => d.device_id === on.id)
        .ultimo_comando?.global === false,
    { what: 'the receipt', timeout: 10000 }
  );
});
