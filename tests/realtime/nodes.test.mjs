// Two orbia-server nodes on one PostgreSQL store: what staff on one node are
// told about an alert or a command counts the machines connected to the other
// node as reached (it delivers to them), and only machines that are really
// off as waiting, also once the other node has died; a workstation's request
// for an intervention counts the staff pages of both.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { collect, connectClient, waitFor } from './support.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };
// Short, so that a dead node's machines show offline within the suite.
const env = { ORBIA_PRESENCE_TIMEOUT_SECONDS: '3' };

let a;
let b;
const open = [];
const machines = {};
let staff;
let staffOnB;

const ack = (s, event, payload) => new Promise((resolve) => s.emit(event, payload, resolve));

async function devices() {
  const r = await a.call('get_dispositivos.php', { token: a.admin.token });
  assert.equal(r.status, 200, r.text);
  return new Map(r.body.dispositivos.map((d) => [d.device_id, d]));
}

// A registered machine; with `node`, its page is up on that node.
async function machine(name, node) {
  const id = `${name}-${crypto.randomUUID()}`;
  await a.call('register_device.php', { form: { device_id: id, nombre: name, user_code: 'null' } });
  const m = { id, alerts: [], commands: [] };
  if (node) {
    const s = await connectClient(node.realtimeUrl, PAGE);
    open.push(s);
    m.socket = s;
    m.alerts = collect(s, 'nuevo_mensaje_global');
    m.commands = collect(s, 'ejecutar_comando', { answer: { ok: true } });
    assert.equal((await ack(s, 'registrar_dispositivo', { device_id: id, device_name: name, user_code: null })).ok, true);
  }
  machines[name] = m;
}

before(async () => {
  a = await startServer({ store: 'postgresql', realtime: true, env });
  b = await startServer({ store: 'postgresql', postgresUrl: a.postgresUrl, realtime: true, users: false, exitPassword: null, env });
  await machine('a1', a);
  await machine('a2', a);
  await machine('b1', b);
  await machine('b2', b);
  await machine('apagada', null);
  staff = await connectClient(a.realtimeUrl, PAGE);
  staffOnB = await connectClient(b.realtimeUrl, PAGE);
  open.push(staff, staffOnB);
  for (const s of [staff, staffOnB]) assert.equal((await ack(s, 'autenticar_staff', { token: a.admin.token })).staff, true);
  // Each node writes the presence of its machines to the store in batches.
  await waitFor(
    async () => {
      const list = await devices();
      return ['a1', 'a2', 'b1', 'b2'].every((n) => list.get(machines[n].id)?.estado === 'online');
    },
    { timeout: 30000, what: 'every page online in the store' }
  );
});
after(async () => {
  for (const s of open) s.close();
  await b?.close();
  await a?.close();
});

const ids = (...names) => names.map((n) => machines[n].id);
const alert = (destino) => ({ mensaje: 'Aviso a la flota', imagen_url: null, duracion_pantalla: 5, token: a.admin.token, destino });
const command = (extra) => ({ comando: 'update', admin: 'admin', token: a.admin.token, ...extra });

test('alerts and commands from one node count the machines on the other as reached', async () => {
  const cases = [
    {
      what: 'an alert to every page',
      event: 'enviar_mensaje_global',
      payload: () => alert(null),
      // The staff page and the two machines here, and the two there.
      answer: { ok: true, alcanzados: 5, en_otro_servidor: 2 },
      reach: ['a1', 'a2', 'b1', 'b2'],
      seen: 'alerts',
    },
    {
      what: 'an alert to chosen machines',
      event: 'enviar_mensaje_global',
      payload: () => alert({ equipos: ids('a1', 'b1', 'apagada') }),
      answer: { ok: true, alcanzados: 2, en_otro_servidor: 1 },
      reach: ['a1', 'b1'],
      seen: 'alerts',
    },
    {
      what: 'a command to a machine on the other node',
      event: 'comando_dispositivo',
      payload: () => command({ device_id: machines.b1.id }),
      answer: { ok: true, alcanzados: 1, pendientes: 0, en_otro_servidor: 1 },
      reach: ['b1'],
      seen: 'commands',
    },
    {
      what: 'a command to a machine that is off',
      event: 'comando_dispositivo',
      payload: () => command({ device_id: machines.apagada.id }),
      answer: { ok: true, alcanzados: 0, pendientes: 1 },
      reach: [],
      seen: 'commands',
    },
    {
      what: 'a command to chosen machines',
      event: 'comando_global_dispositivos',
      payload: () => command({ destino: { equipos: ids('a1', 'b1', 'b2', 'apagada') } }),
      answer: { ok: true, alcanzados: 3, pendientes: 1, en_otro_servidor: 2 },
      reach: ['a1', 'b1', 'b2'],
      seen: 'commands',
    },
    {
      what: 'a command to every machine',
      event: 'comando_global_dispositivos',
      payload: () => command({}),
      answer: { ok: true, alcanzados: 4, pendientes: 1, en_otro_servidor: 2 },
      reach: ['a1', 'a2', 'b1', 'b2'],
      seen: 'commands',
    },
  ];
  for (const c of cases) {
    const before = Object.fromEntries(Object.entries(machines).map(([n, m]) => [n, m[c.seen].length]));
    const got = await ack(staff, c.event, c.payload());
    assert.deepEqual(got, c.answer, c.what);
    // What was counted as reached through the other node does reach it.
    await waitFor(() => c.reach.every((n) => machines[n][c.seen].length === before[n] + 1), {
      timeout: 15000,
      what: `${c.what}: every machine counted as reached`,
    });
  }
});

const intervention = { id: 1, pc_id: 'a1', user_code: 'ana', tipo: 'exit', motivo: 'Cerrar' };

test('a request for an intervention counts the staff pages of both nodes', async () => {
  const requests = collect(staffOnB, 'nueva_intervencion');
  // The nodes tell each other their staff pages now and then: the answer follows within the presence timeout.
  let answer = null;
  await waitFor(
    async () => {
      answer = await ack(machines.a1.socket, 'solicitar_intervencion', intervention);
      return answer.en_otro_servidor === 1;
    },
    { timeout: 15000, interval: 200, what: 'the staff page of the other node counted' }
  );
  assert.deepEqual(answer, { ok: true, alcanzados: 2, en_otro_servidor: 1 });
  await waitFor(() => requests.length > 0, { timeout: 15000, what: 'the request on the other node' });
  assert.equal(requests[0].motivo, 'Cerrar');
});

test('once the other node is dead, its machines are off and a command for one waits', async () => {
  await b.kill();
  await waitFor(async () => (await devices()).get(machines.b1.id)?.estado !== 'online', {
    timeout: 30000,
    what: "the dead node's machines offline",
  });
  assert.deepEqual(await ack(staff, 'comando_dispositivo', command({ device_id: machines.b1.id })), {
    ok: true,
    alcanzados: 0,
    pendientes: 1,
  });
  assert.deepEqual(await ack(staff, 'enviar_mensaje_global', alert({ equipos: ids('a1', 'b1', 'b2') })), { ok: true, alcanzados: 1 });
  await waitFor(async () => (await ack(machines.a1.socket, 'solicitar_intervencion', intervention)).alcanzados === 1, {
    timeout: 15000,
    interval: 200,
    what: "the dead node's staff page no longer counted",
  });
});
