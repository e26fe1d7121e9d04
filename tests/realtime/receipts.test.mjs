// Delivery receipts in the real orbia-server: commands are kept for machines
// that are off and delivered when they register (unless expired or replaced),
// each machine's newest command shows its state in get_dispositivos.php, and
// workstations report what they displayed, counted once per machine and
// only for the machine the reporting connection registered as.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { collect, connectClient, sleep, waitFor } from './support.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };
// exit and relaunch wait 2 s for a machine that is off; update and uninstall a day.
const SHORT_TTL_S = 2;

let srv;
let admin;
const open = [];
before(async () => {
  srv = await startServer({
    realtime: true,
    env: { ORBIA_COMMAND_TTL_SHORT_SECONDS: String(SHORT_TTL_S), ORBIA_COMMAND_TTL_LONG_SECONDS: '86400' },
  });
  admin = await client();
});
after(async () => {
  for (const s of open) s.close();
  await srv.close();
});

async function client() {
  const s = await connectClient(srv.realtimeUrl, PAGE);
  open.push(s);
  return s;
}

const ack = (s, event, payload) => new Promise((resolve) => s.emit(event, payload, resolve));

// A machine recorded by register_device.php, not connected yet.
async function machine(nombre = 'Caja') {
  const id = crypto.randomUUID();
  const r = await srv.call('register_device.php', { form: { device_id: id, nombre, user_code: `${nombre}12345` } });
  assert.equal(r.status, 200);
  return id;
}

// A workstation connection bound to `id`; `answer` is its reply to commands
// ('never': it never answers).
async function workstation(id, { answer = { ok: true } } = {}) {
  const s = await client();
  s.commands = collect(s, 'ejecutar_comando', { answer: answer === 'never' ? undefined : answer });
  s.alerts = collect(s, 'nuevo_mensaje_global');
  s.reminders = collect(s, 'evento_nuevo_recordatorio');
  assert.deepEqual(await ack(s, 'registrar_dispositivo', { device_id: id, device_name: 'Caja', user_code: null }), {
    ok: true,
    alcanzados: 1,
  });
  return s;
}

async function lastCommand(id) {
  const r = await srv.call('get_dispositivos.php', { token: srv.admin.token });
  assert.equal(r.status, 200);
  return r.body.dispositivos.find((d) => d.device_id === id).ultimo_comando;
}

const command = (id, comando) => ack(admin, 'comando_dispositivo', { device_id: id, comando, admin: 'admin', token: srv.admin.token });

describe('commands', () => {
  test('a command for a machine that is off waits, and reaches it when it registers', async () => {
    const id = await machine();
    assert.equal(await lastCommand(id), null);
    assert.deepEqual(await command(id, 'relaunch'), { ok: true, alcanzados: 0, pendientes: 1 });
    await waitFor(async () => (await lastCommand(id))?.estado === 'pendiente', { what: 'pending' });
    const c = await lastCommand(id);
    assert.equal(c.comando, 'relaunch');
    assert.equal(c.enviado_por, srv.admin.username);
    assert.equal(c.global, false);

    const ws = await workstation(id);
    await waitFor(() => ws.commands.length === 1, { what: 'the waiting command' });
    assert.deepEqual(ws.commands, [{ comando: 'relaunch' }]);
    await waitFor(async () => (await lastCommand(id))?.estado === 'ejecutado', { what: 'carried out' });
    // Delivered once: a reconnection of the same machine gets nothing more.
    ws.close();
    const again = await workstation(id);
    await sleep(500);
    assert.deepEqual(again.commands, []);
  });

  // (command, seconds the machine stays off) -> delivered when it registers?
  const expiry = [
    ['exit', 0, true],
    ['exit', SHORT_TTL_S + 1, false],
    ['relaunch', SHORT_TTL_S + 1, false],
    ['update', SHORT_TTL_S + 1, true],
    ['uninstall', SHORT_TTL_S + 1, true],
  ];
  for (const [comando, off, delivered] of expiry) {
    test(`${comando} after ${off} s off: ${delivered ? 'delivered' : 'expired, not delivered'}`, async () => {
      const id = await machine();
      await command(id, comando);
      await sleep(off * 1000);
      const ws = await workstation(id);
      if (delivered) {
        await waitFor(() => ws.commands.length === 1, { what: `${comando} delivered` });
        assert.deepEqual(ws.commands, [{ comando }]);
      } else {
        await sleep(800);
        assert.deepEqual(ws.commands, []);
        await waitFor(async () => (await lastCommand(id))?.estado === 'expirado', { what: 'expired' });
      }
    });
  }

  test('each state of the newest command, as the panel reads it', async () => {
    // (what the workstation answers) -> state
    const cases = [
      [{ ok: true }, 'ejecutado'],
      ['never', 'entregado'],
      [{ ok: false, message: 'Ya hay una actualización en curso.' }, 'rechazado'],
    ];
    for (const [answer, state] of cases) {
      const id = await machine();
      const ws = await workstation(id, { answer });
      assert.deepEqual(await command(id, 'update'), { ok: true, alcanzados: 1 });
      await waitFor(() => ws.commands.length === 1, { what: 'delivered' });
      await waitFor(async () => (await lastCommand(id))?.estado === state, { what: state });
      if (state === 'rechazado') assert.equal((await lastCommand(id)).detalle, 'Ya hay una actualización en curso.');
    }
  });

  test('a newer command replaces one still waiting: the machine gets only the newest', async () => {
    const id = await machine();
    await command(id, 'relaunch');
    await command(id, 'relaunch');
    await command(id, 'update');
    const ws = await workstation(id);
    await waitFor(() => ws.commands.length >= 1, { what: 'delivery' });
    await sleep(500);
    assert.deepEqual(ws.commands, [{ comando: 'update' }]);
  });

  test("a global command reaches the machines that are on now and later, never the sender's own", async () => {
    const on = await machine('Encendida');
    const off = await machine('Apagada');
    const senderId = await machine('Admin');
    const onWs = await workstation(on);
    const sender = await workstation(senderId);
    await ack(sender, 'autenticar_staff', { token: srv.admin.token });
    const answer = await ack(sender, 'comando_global_dispositivos', { comando: 'update', admin: 'admin', token: srv.admin.token });
    assert.equal(answer.ok, true);
    assert.ok(answer.pendientes >= 1, JSON.stringify(answer));
    await waitFor(() => onWs.commands.length === 1, { what: 'the machine that is on' });
    const offWs = await workstation(off);
    await waitFor(() => offWs.commands.length === 1, { what: 'the machine that came later' });
    assert.deepEqual(offWs.commands, [{ comando: 'update' }]);
    await sleep(300);
    assert.deepEqual(sender.commands, []);
    assert.equal((await lastCommand(off)).global, true);
    assert.notEqual((await lastCommand(senderId))?.comando, 'update');
  });
});

describe('messages', () => {
  async function receipts() {
    const r = await srv.call('get_recibos_mensajes.php', { token: srv.admin.token });
    assert.equal(r.status, 200);
    return r.body.mensajes;
  }

  test('a reminder is counted once per machine that displayed it, a restart included', async () => {
    const [a, b] = [await machine('A'), await machine('B')];
    const wsA = await workstation(a);
    const wsB = await workstation(b);
    const created = await srv.call('crear_recordatorio.php', {
      token: srv.admin.token,
      json: { mensaje: 'Inventario a las 5', fecha_expiracion: new Date(Date.now() + 3600e3).toISOString(), duracion_pantalla: 5 },
    });
    assert.equal(created.status, 200);
    const record = created.body.recordatorio;
    assert.equal((await ack(admin, 'nuevo_recordatorio', { recordatorio: record, token: srv.admin.token })).ok, true);
    await waitFor(() => wsA.reminders.length === 1 && wsB.reminders.length === 1, { what: 'reminder at both' });

    const report = (s, estado, extra = {}) => ack(s, 'recibo_mensaje', { tipo: 'recordatorio', id: record.id, estado, ...extra });
    assert.deepEqual(await report(wsA, 'mostrado'), { ok: true, alcanzados: 1 });
    await report(wsA, 'mostrado');
    // After a restart the same machine reports again: still one.
    wsA.close();
    const restarted = await workstation(a);
    await report(restarted, 'mostrado');
    // A page naming another device reports for its own.
    await report(restarted, 'leido', { device_id: b });
    // B shows it and is never read: seen by two, read by one.
    await report(wsB, 'mostrado');
    const mine = () => receipts().then((list) => list.find((m) => m.clave === `r:${record.id}`));
    await waitFor(
      async () => {
        const m = await mine();
        return m && m.vistos + m.leidos === 3;
      },
      { what: "both machines' receipts" }
    );
    const row = await mine();
    assert.equal(row.tipo, 'recordatorio');
    assert.equal(row.destinatarios >= 2, true);
    assert.equal(row.vistos, 2);
    assert.equal(row.leidos, 1);
  });

  test('a connection that registered no device cannot report', async () => {
    const created = await srv.call('crear_recordatorio.php', {
      token: srv.admin.token,
      json: { mensaje: 'Sin equipo', fecha_expiracion: new Date(Date.now() + 3600e3).toISOString() },
    });
    const stranger = await client();
    const answer = await ack(stranger, 'recibo_mensaje', { tipo: 'recordatorio', id: created.body.recordatorio.id, estado: 'mostrado' });
    assert.equal(answer.ok, false);
    await sleep(300);
    const row = (await receipts()).find((m) => m.clave === `r:${created.body.recordatorio.id}`);
    assert.equal(row.vistos, 0);
  });

  test('an alert is named, and its receipts count the machines it reached', async () => {
    const id = await machine('Alerta');
    const ws = await workstation(id);
    const sent = await ack(admin, 'enviar_mensaje_global', {
      mensaje: 'Simulacro',
      imagen_url: null,
      duracion_pantalla: 3,
      token: srv.admin.token,
    });
    assert.equal(sent.ok, true);
    await waitFor(() => ws.alerts.length === 1, { what: 'alert' });
    const alert = ws.alerts[0];
    assert.match(alert.id, /^[A-Za-z0-9_-]+-\d+$/);
    assert.deepEqual({ ...alert, id: undefined }, { mensaje: 'Simulacro', imagen_url: null, duracion_pantalla: 3, id: undefined });
    await ack(ws, 'recibo_mensaje', { tipo: 'alerta', id: alert.id, estado: 'mostrado' });
    await ack(ws, 'recibo_mensaje', { tipo: 'alerta', id: alert.id, estado: 'leido' });
    // An alert id nobody sent collects nothing.
    await ack(ws, 'recibo_mensaje', { tipo: 'alerta', id: 'inventada-1', estado: 'mostrado' });
    await waitFor(async () => (await receipts()).find((m) => m.clave === `a:${alert.id}`)?.leidos === 1, { what: 'alert receipts' });
    const row = (await receipts()).find((m) => m.clave === `a:${alert.id}`);
    assert.equal(row.mensaje, 'Simulacro');
    assert.equal(row.vistos, 1);
    assert.ok(row.destinatarios >= 1);
    assert.equal(
      (await receipts()).some((m) => m.clave === 'a:inventada-1'),
      false
    );
  });

  test('a moderator sees only their own messages', async () => {
    const r = await srv.call('get_recibos_mensajes.php', { token: srv.moderator.token });
    assert.equal(r.status, 200);
    assert.deepEqual(r.body.mensajes, []);
    assert.equal((await srv.call('get_recibos_mensajes.php')).status, 401);
  });
});
