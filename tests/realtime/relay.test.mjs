// The fleet relay with the real socket.io-client 4.7.2, in the page's
// WebSocket-only mode and with the default transports (long-polling, then
// upgrade). orbia-realtime runs alone here, its session check backed by a
// fixture file of token digests.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { SOURCE_DIR } from '../lib/deps.mjs';
import { connectClient, collect, io, once, sleep, startRelay, waitFor } from './support.mjs';

// The page's own realtime vocabulary (names, builders, readers).
const ev = await import(pathToFileURL(path.join(SOURCE_DIR, 'web/src/realtime/events.js')));

const MODES = [
  { name: 'WebSocket only, as the page connects', options: { transports: ['websocket'], upgrade: false } },
  { name: 'default transports (long-polling, then upgrade)', options: {} },
];

const uuid = () => crypto.randomUUID();

// A page as the widget behaves: registers its device on every connect.
function workstation(url, options, { deviceId = uuid(), name = 'Juan Pérez', userCode = 'JuanPérez12345', reconnection = false } = {}) {
  const socket = io(url, { forceNew: true, reconnection, ...options });
  socket.on('connect', () => {
    socket.emit('registrar_dispositivo', { device_id: deviceId, device_name: name, user_code: userCode });
  });
  socket.deviceId = deviceId;
  socket.commands = collect(socket, 'ejecutar_comando', { answer: { ok: true } });
  socket.alerts = collect(socket, 'nuevo_mensaje_global');
  socket.reminders = collect(socket, 'evento_nuevo_recordatorio');
  socket.interventions = collect(socket, 'nueva_intervencion');
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', reject);
  });
}

// Sends a global alert and waits until every receiver has it. Events from
// one sender are handled in order, so whatever an earlier event would have
// delivered has arrived by then.
async function barrier(sender, token, receivers) {
  const mensaje = `barrier ${uuid()}`;
  sender.emit('enviar_mensaje_global', { mensaje, imagen_url: null, duracion_pantalla: 0, token });
  await Promise.all(receivers.map((r) => waitFor(() => r.alerts.some((a) => a.mensaje === mensaje), { what: `barrier at ${r.id}` })));
}

// Registration reaches the relay before later events of other connections
// only once it has been processed; an acknowledged staff check is a cheap
// round trip that proves it.
async function settled(socket) {
  await new Promise((resolve) => socket.emit('autenticar_staff', { token: null }, resolve));
}

let relay;
let tokens;
const open = [];
const track = (s) => {
  open.push(s);
  return s;
};

before(async () => {
  relay = await startRelay();
  tokens = { admin: relay.sessions.admin.token, moderator: relay.sessions.moderator.token };
});
after(async () => {
  for (const s of open) s.close();
  await relay.stop();
});

for (const mode of MODES) {
  describe(mode.name, () => {
    const page = async (opts) => track(await workstation(relay.url, mode.options, opts));
    const staff = async (token) => {
      const s = await page();
      const ack = await new Promise((resolve) => s.emit('autenticar_staff', { token }, resolve));
      assert.equal(ack.staff, true);
      return s;
    };

    test('a device command reaches only the connection bound to that device', async () => {
      const [a, b] = [await page(), await page()];
      await Promise.all([settled(a), settled(b)]);
      const admin = await staff(tokens.admin);
      admin.emit('comando_dispositivo', { device_id: a.deviceId, comando: 'relaunch', admin: 'ana.admin', token: tokens.admin });
      assert.deepEqual(await waitFor(() => a.commands[0], { what: 'command' }), { comando: 'relaunch' });
      await barrier(admin, tokens.admin, [a, b]);
      assert.equal(a.commands.length, 1);
      assert.deepEqual(b.commands, []);
      assert.deepEqual(admin.commands, []);
    });

    test('a newer registration takes the device over; closing it leaves the id unbound', async () => {
      const deviceId = uuid();
      const older = await page({ deviceId });
      await settled(older);
      const newer = await page({ deviceId });
      await settled(newer);
      const admin = await staff(tokens.admin);
      admin.emit('comando_dispositivo', { device_id: deviceId, comando: 'exit', admin: 'ana.admin', token: tokens.admin });
      await barrier(admin, tokens.admin, [older, newer]);
      assert.deepEqual(newer.commands, [{ comando: 'exit' }]);
      assert.deepEqual(older.commands, []);

      newer.close();
      await sleep(100);
      admin.emit('comando_dispositivo', { device_id: deviceId, comando: 'exit', admin: 'ana.admin', token: tokens.admin });
      await barrier(admin, tokens.admin, [older]);
      assert.deepEqual(older.commands, []);
    });

    test('a global command reaches every other page, not its sender', async () => {
      const pages = [await page(), await page(), await page()];
      const admin = await staff(tokens.admin);
      admin.emit('comando_global_dispositivos', { comando: 'update', admin: 'ana.admin', token: tokens.admin });
      for (const p of pages) {
        assert.deepEqual(await waitFor(() => p.commands.find((c) => c.comando === 'update'), { what: 'global command' }), {
          comando: 'update',
        });
      }
      await barrier(admin, tokens.admin, [...pages, admin]);
      assert.deepEqual(admin.commands, []);
    });

    test('a global alert reaches every page, the sender too, with its three fields and the id it is reported by', async () => {
      const pages = [await page(), await page()];
      const moderator = await staff(tokens.moderator);
      const sent = {
        role: 'moderador',
        username: 'mario.mod',
        token: tokens.moderator,
        mensaje: 'Reunión a las 3 ✔',
        imagen_url: 'uploads/broadcast/a1b2.webp',
        duracion_pantalla: 7,
      };
      moderator.emit('enviar_mensaje_global', sent);
      for (const p of [...pages, moderator]) {
        const { id, ...got } = await waitFor(() => p.alerts.find((a) => a.mensaje === sent.mensaje), { what: 'alert' });
        assert.deepEqual(got, { mensaje: 'Reunión a las 3 ✔', imagen_url: 'uploads/broadcast/a1b2.webp', duracion_pantalla: 7 });
        assert.equal(typeof id, 'string');
        assert.ok(id.length > 0);
      }
    });

    test('a reminder reaches every page as the record itself', async () => {
      const pages = [await page(), await page()];
      const admin = await staff(tokens.admin);
      const recordatorio = {
        id: 41,
        mensaje: 'Inventario mensual',
        imagen_url: '',
        duracion_pantalla: '10',
        created_by: 1,
        fecha_expiracion: '2030-01-31 18:00:00',
        expiracion_timestamp: 1896112800000,
      };
      admin.emit('nuevo_recordatorio', { role: 'administrador', username: 'ana.admin', recordatorio, token: tokens.admin });
      for (const p of [...pages, admin]) {
        assert.deepEqual(await waitFor(() => p.reminders[0], { what: 'reminder' }), recordatorio);
      }
    });

    test('an intervention request reaches the staff pages only, as sent, without any token', async () => {
      const moderatorPage = await staff(tokens.moderator);
      const plain = await page();
      const requester = await page();
      const request = { id: 9, pc_id: requester.deviceId, user_code: 'JuanPérez12345', tipo: 'exit', motivo: 'Fin de turno' };
      requester.emit('solicitar_intervencion', { ...request, token: 'must-not-travel' });
      assert.deepEqual(await waitFor(() => moderatorPage.interventions[0], { what: 'intervention' }), request);
      const admin = await staff(tokens.admin);
      await barrier(admin, tokens.admin, [plain, requester, moderatorPage]);
      assert.deepEqual(plain.interventions, []);
      assert.deepEqual(requester.interventions, []);

      // A staff token sent along with the registration counts as well.
      const registered = track(io(relay.url, { forceNew: true, reconnection: false, ...mode.options }));
      registered.interventions = collect(registered, 'nueva_intervencion');
      registered.alerts = collect(registered, 'nuevo_mensaje_global');
      await once(registered, 'connect');
      registered.emit('registrar_dispositivo', { device_id: uuid(), device_name: 'Caja 2', user_code: null, token: tokens.admin });
      await barrier(registered, tokens.admin, [registered]); // checked after the registration's token
      const second = { id: 10, pc_id: requester.deviceId, user_code: null, tipo: 'update', motivo: '' };
      requester.emit('solicitar_intervencion', second);
      assert.deepEqual(await waitFor(() => registered.interventions[0], { what: 'intervention via registration token' }), second);

      // Withdrawing (the page logged out) stops the deliveries.
      const withdrawn = await new Promise((resolve) => moderatorPage.emit('autenticar_staff', { token: null }, resolve));
      assert.deepEqual(withdrawn, { staff: false, role: null });
      requester.emit('solicitar_intervencion', { ...request, id: 11 });
      await barrier(admin, tokens.admin, [moderatorPage]);
      assert.deepEqual(
        moderatorPage.interventions.map((i) => i.id),
        [9, 10]
      );
    });

    test('staff events without a valid token, or commands with a moderator token, are dropped and the sender stays', async () => {
      const target = await page();
      await settled(target);
      const sender = await page();
      const logMark = relay.lines.length;
      const refused = [
        ['comando_dispositivo', { device_id: target.deviceId, comando: 'uninstall', admin: 'Admin' }],
        ['comando_dispositivo', { device_id: target.deviceId, comando: 'uninstall', admin: 'Admin', token: 'forged' }],
        ['comando_dispositivo', { device_id: target.deviceId, comando: 'uninstall', admin: 'mario.mod', token: tokens.moderator }],
        ['comando_global_dispositivos', { comando: 'exit', admin: 'Admin' }],
        ['comando_global_dispositivos', { comando: 'exit', admin: 'mario.mod', token: tokens.moderator }],
        ['comando_global_dispositivos', { comando: 'exit', admin: 'Admin', token: 42 }],
        ['enviar_mensaje_global', { role: 'administrador', username: 'x', mensaje: 'falsa', imagen_url: null, duracion_pantalla: 99 }],
        [
          'enviar_mensaje_global',
          { role: 'administrador', username: 'x', mensaje: 'falsa', imagen_url: null, duracion_pantalla: 99, token: 'forged' },
        ],
        ['nuevo_recordatorio', { role: 'administrador', username: 'x', recordatorio: { id: 1, mensaje: 'falso' } }],
        ['nuevo_recordatorio', { role: 'administrador', username: 'x', recordatorio: { id: 1, mensaje: 'falso' }, token: 'forged' }],
      ];
      for (const [event, payload] of refused) sender.emit(event, payload);
      // The sender's own valid alert follows its refused events in order.
      sender.emit('autenticar_staff', { token: tokens.admin });
      await barrier(sender, tokens.admin, [target, sender]);
      assert.deepEqual(target.commands, []);
      assert.deepEqual(sender.commands, []);
      assert.equal(target.alerts.filter((a) => a.mensaje === 'falsa').length, 0);
      assert.deepEqual(target.reminders, []);
      assert.equal(sender.connected, true);
      // Refusals are logged with their reason, never with the token.
      const refusalLines = () => relay.lines.slice(logMark).filter((l) => l.includes('"realtime_refused"'));
      await waitFor(() => refusalLines().length >= refused.length, { what: 'refusal log lines' });
      const log = relay.lines.join('\n');
      assert.ok(!log.includes(tokens.admin) && !log.includes(tokens.moderator), 'a token reached the log');
      assert.match(log, /"realtime_event":"comando_dispositivo".*"reason":"role moderador may not send commands"/);
    });
  });
}

describe('device presence', () => {
  test('a bound device is reported online; only the last connection leaving reports it offline', async () => {
    const deviceId = uuid();
    const online = () => relay.lines.filter((l) => l.includes('"device_online"') && l.includes(deviceId)).length;
    const offline = () => relay.lines.filter((l) => l.includes('"device_offline"') && l.includes(deviceId)).length;
    const first = track(await workstation(relay.url, MODES[0].options, { deviceId }));
    await waitFor(() => online() === 1, { what: 'online' });
    const second = track(await workstation(relay.url, MODES[0].options, { deviceId }));
    await waitFor(() => online() === 2, { what: 'second online' });
    first.close(); // taken over already: the device stays online
    await settled(second);
    await sleep(100);
    assert.equal(offline(), 0);
    second.close();
    await waitFor(() => offline() === 1, { what: 'offline' });
  });
});

for (const mode of MODES) {
  describe(`${mode.name}: across a server restart and idle periods`, () => {
    test('a page reconnects by itself and registers again; commands reach it', async () => {
      const own = await startRelay();
      const port = own.port;
      const page = await workstation(own.url, mode.options, { reconnection: true });
      const reasons = [];
      page.on('disconnect', (reason) => reasons.push(reason));
      await settled(page);
      await own.stop();
      await waitFor(() => reasons.length === 1, { what: 'disconnect' });
      assert.equal(reasons[0], 'transport close'); // not "io server disconnect": it will come back
      const again = await startRelay({ port, sessions: own.sessions });
      try {
        await once(page, 'connect', 15000);
        const admin = await connectClient(again.url, mode.options);
        admin.emit('autenticar_staff', { token: own.sessions.admin.token });
        const target = page.deviceId;
        // Registration comes with the connect; retry the command until it lands.
        await waitFor(
          () => {
            admin.emit('comando_dispositivo', {
              device_id: target,
              comando: 'update',
              admin: 'ana.admin',
              token: own.sessions.admin.token,
            });
            return page.commands.length > 0;
          },
          { timeout: 5000, interval: 200, what: 'command after reconnection' }
        );
        assert.deepEqual(page.commands[0], { comando: 'update' });
        admin.close();
      } finally {
        page.close();
        await again.stop();
      }
    });

    test('idle connections stay up through heartbeats', async () => {
      // Frequent pings, but a second to answer each: a loaded machine may
      // hold a client's event loop for a few hundred milliseconds.
      const own = await startRelay({ pingInterval: 400, pingTimeout: 1500 });
      try {
        const pages = await Promise.all([1, 2, 3].map(() => workstation(own.url, mode.options)));
        const drops = [];
        for (const p of pages) p.on('disconnect', (reason) => drops.push(reason));
        await sleep(3000); // about seven heartbeats
        assert.deepEqual(drops, []);
        const admin = await connectClient(own.url, mode.options);
        admin.emit('comando_global_dispositivos', { comando: 'relaunch', admin: 'ana.admin', token: own.sessions.admin.token });
        for (const p of pages) await waitFor(() => p.commands.length === 1, { what: 'command after idling' });
        admin.close();
        for (const p of pages) p.close();
      } finally {
        await own.stop();
      }
    });
  });
}

describe('commands for a machine that is off', () => {
  test("wait in the relay's receipts file and reach the machine once, when it registers after a restart", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-relay-held-'));
    const receipts = path.join(dir, 'receipts.db');
    const deviceId = uuid();
    const first = await startRelay({ receipts });
    try {
      const admin = await connectClient(first.url, MODES[0].options);
      const answer = await new Promise((resolve) =>
        admin.emit(
          'comando_dispositivo',
          { device_id: deviceId, comando: 'update', admin: 'ana.admin', token: first.sessions.admin.token },
          resolve
        )
      );
      assert.deepEqual(answer, { ok: true, alcanzados: 0, pendientes: 1 });
      admin.close();
    } finally {
      await first.stop();
    }
    const again = await startRelay({ receipts, sessions: first.sessions });
    try {
      const page = await workstation(again.url, MODES[0].options, { deviceId });
      await waitFor(() => page.commands.length > 0, { what: 'the waiting command after the restart' });
      assert.deepEqual(page.commands, [{ comando: 'update' }]);
      page.close();
      // It went: the machine's next registration brings nothing more (a
      // waiting command is sent before the relay answers what follows).
      const later = await workstation(again.url, MODES[0].options, { deviceId });
      await settled(later);
      assert.deepEqual(later.commands, []);
      later.close();
    } finally {
      await again.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

// Acknowledgements, on a relay of their own so that counts of reached pages
// are exact.
describe('acknowledgements', () => {
  let own;
  let t;
  const mine = [];
  const page = async (opts) => {
    const p = await workstation(own.url, MODES[0].options, opts);
    mine.push(p);
    return p;
  };
  // An acknowledgement that does not come is a failure, not a hang.
  const ask = (socket, event, payload) =>
    new Promise((resolve, reject) =>
      socket
        .timeout(10000)
        .emit(event, payload, (err, answer) => (err ? reject(new Error(`no acknowledgement of ${event}`)) : resolve(answer)))
    );
  before(async () => {
    own = await startRelay();
    t = { admin: own.sessions.admin.token, moderator: own.sessions.moderator.token };
  });
  after(async () => {
    for (const p of mine) p.close();
    await own.stop();
  });

  const SIN_PERMISO = { ok: false, message: 'Sesión no válida o sin permiso.' };

  test('each staff event answers how many pages it reached, or why it was refused', async () => {
    const [a, b] = [await page(), await page()];
    await Promise.all([settled(a), settled(b)]);
    const sender = await page();
    await settled(sender);
    const recordatorio = { id: 1, mensaje: 'Inventario' };
    const cases = [
      ['comando_dispositivo', { device_id: a.deviceId, comando: 'exit', token: t.admin }, { ok: true, alcanzados: 1 }],
      // a machine that is not connected gets it when it registers
      ['comando_dispositivo', { device_id: uuid(), comando: 'exit', token: t.admin }, { ok: true, alcanzados: 0, pendientes: 1 }],
      ['comando_dispositivo', { device_id: a.deviceId, comando: 'exit', token: t.moderator }, SIN_PERMISO],
      ['comando_dispositivo', { device_id: a.deviceId, comando: 'exit', token: 'forged' }, SIN_PERMISO],
      ['comando_dispositivo', { device_id: a.deviceId, comando: 'exit' }, SIN_PERMISO],
      // every other page: a and b; the sender is left out
      ['comando_global_dispositivos', { comando: 'update', token: t.admin }, { ok: true, alcanzados: 2, pendientes: 0 }],
      ['comando_global_dispositivos', { comando: 'update', token: t.moderator }, SIN_PERMISO],
      // alerts and reminders reach every page, the sender too
      [
        'enviar_mensaje_global',
        { mensaje: 'Hola', imagen_url: null, duracion_pantalla: 3, token: t.moderator },
        { ok: true, alcanzados: 3 },
      ],
      ['enviar_mensaje_global', { mensaje: 'Hola', imagen_url: null, duracion_pantalla: 3 }, SIN_PERMISO],
      ['nuevo_recordatorio', { recordatorio, token: t.admin }, { ok: true, alcanzados: 3 }],
      ['nuevo_recordatorio', { recordatorio, token: 'forged' }, SIN_PERMISO],
    ];
    for (const [event, payload, expected] of cases) {
      assert.deepEqual(await ask(sender, event, payload), expected, `${event} ${JSON.stringify(payload)}`);
    }
    // Each acknowledged success was delivered before its answer.
    assert.deepEqual(a.commands, [{ comando: 'exit' }, { comando: 'update' }]);
    assert.deepEqual(b.commands, [{ comando: 'update' }]);
    assert.deepEqual(sender.commands, []);
  });

  test('the workstation is asked to acknowledge ejecutar_comando and its answer is logged', async () => {
    const target = await page();
    await settled(target);
    const admin = await page();
    assert.deepEqual(await ask(admin, 'comando_dispositivo', { device_id: target.deviceId, comando: 'relaunch', token: t.admin }), {
      ok: true,
      alcanzados: 1,
    });
    await waitFor(() => own.lines.some((l) => l.includes('"realtime_command_ack"') && l.includes(target.deviceId)), {
      what: 'logged acknowledgement',
    });
    const line = JSON.parse(own.lines.find((l) => l.includes('"realtime_command_ack"') && l.includes(target.deviceId)));
    assert.equal(line.comando, 'relaunch');
    assert.deepEqual(line.answer, { ok: true });
  });

  test('a malformed payload of any event is refused with a reason and delivers nothing', async () => {
    const target = await page();
    await settled(target);
    const sender = await page();
    const notObject = ['exit', 42, null, [1, 2]];
    const cases = [
      ...[
        'registrar_dispositivo',
        'comando_dispositivo',
        'comando_global_dispositivos',
        'solicitar_intervencion',
        'enviar_mensaje_global',
        'nuevo_recordatorio',
      ].flatMap((event) => notObject.map((payload) => [event, payload])),
      ['registrar_dispositivo', { device_id: 12345 }],
      ['registrar_dispositivo', { device_id: 'x'.repeat(129) }],
      ['comando_dispositivo', { device_id: target.deviceId, token: t.admin }],
      ['comando_dispositivo', { comando: 'exit', token: t.admin }],
      ['comando_dispositivo', { device_id: target.deviceId, comando: { palabra: 'exit' }, token: t.admin }],
      ['comando_global_dispositivos', { token: t.admin }],
      ['comando_global_dispositivos', { comando: '', token: t.admin }],
      ['nuevo_recordatorio', { recordatorio: 'texto', token: t.admin }],
      ['nuevo_recordatorio', { token: t.admin }],
    ];
    for (const [event, payload] of cases) {
      const answer = await ask(sender, event, payload);
      assert.equal(answer.ok, false, `${event} ${JSON.stringify(payload)}`);
      assert.match(answer.message, /^Datos no válidos/, `${event} ${JSON.stringify(payload)}`);
    }
    for (const payload of notObject) {
      assert.deepEqual(await ask(sender, 'autenticar_staff', payload), { staff: false, role: null });
    }
    assert.deepEqual(await ask(sender, 'autenticar_staff', { token: { t: 1 } }), { staff: false, role: null });
    await barrier(sender, t.admin, [target]); // sent after every case above
    assert.deepEqual(target.commands, []);
    assert.deepEqual(target.reminders, []);
    assert.deepEqual(target.interventions, []);
    assert.equal(sender.connected, true);
  });

  test('every event the page builds goes through the relay and comes back readable by the page', async () => {
    const E = ev.EVENTS;
    const used = new Set();
    const connect = async () => {
      const s = await connectClient(own.url, ev.SOCKET_OPTIONS);
      mine.push(s);
      return s;
    };
    const send = (socket, event, payload) => {
      used.add(event);
      return ask(socket, event, payload);
    };
    const received = (socket, event) => {
      used.add(event);
      return collect(socket, event, { answer: { ok: true } });
    };

    const deviceId = uuid();
    const workstationPage = await connect();
    const commands = received(workstationPage, E.EJECUTAR_COMANDO);
    const alerts = received(workstationPage, E.NUEVO_MENSAJE_GLOBAL);
    const reminders = received(workstationPage, E.EVENTO_NUEVO_RECORDATORIO);
    const picture = { ok: true, imagen: 'data:image/png;base64,iVBORw0KGgo=', tomada_ms: 1767340800000 };
    used.add(E.TOMAR_CAPTURA);
    const snapshots = collect(workstationPage, E.TOMAR_CAPTURA, { answer: picture });
    assert.deepEqual(
      await send(
        workstationPage,
        E.REGISTRAR_DISPOSITIVO,
        ev.registrarDispositivo({ deviceId, deviceName: 'Caja 1', userCode: 'AnaPérez12345' })
      ),
      { ok: true, alcanzados: 1 }
    );

    const adminPage = await connect();
    const interventions = received(adminPage, E.NUEVA_INTERVENCION);
    assert.deepEqual(await send(adminPage, E.AUTENTICAR_STAFF, ev.autenticarStaff({ token: t.admin })), {
      staff: true,
      role: 'administrador',
    });
    assert.deepEqual(
      await send(adminPage, E.COMANDO_DISPOSITIVO, ev.comandoDispositivo({ deviceId, comando: 'relaunch', admin: 'ana', token: t.admin })),
      { ok: true, alcanzados: 1 }
    );
    const global = await send(
      adminPage,
      E.COMANDO_GLOBAL_DISPOSITIVOS,
      ev.comandoGlobalDispositivos({ comando: 'update', admin: 'ana', token: t.admin })
    );
    assert.equal(global.ok, true);
    assert.ok(global.alcanzados >= 1);
    assert.deepEqual(
      await send(
        adminPage,
        E.ENVIAR_MENSAJE_GLOBAL,
        ev.enviarMensajeGlobal({ role: 'administrador', username: 'ana', mensaje: 'Reunión', duracionPantalla: '15', token: t.admin })
      ).then((a) => a.ok),
      true
    );
    const recordatorio = {
      id: 4,
      mensaje: 'Inventario',
      imagen_url: null,
      duracion_pantalla: 10,
      created_by: 1,
      fecha_expiracion: '2026-05-01 10:00:00',
    };
    assert.equal(
      (
        await send(
          adminPage,
          E.NUEVO_RECORDATORIO,
          ev.nuevoRecordatorio({ role: 'administrador', username: 'ana', recordatorio, token: t.admin })
        )
      ).ok,
      true
    );
    assert.deepEqual(await send(adminPage, E.CAPTURA_DISPOSITIVO, ev.capturaDispositivo({ deviceId, token: t.admin })), {
      ...picture,
      device_id: deviceId,
    });
    assert.deepEqual(snapshots.map(ev.readTomarCaptura), [{}]);
    const request = ev.solicitarIntervencion({ id: 12, pcId: deviceId, userCode: 'AnaPérez12345', tipo: 'exit', motivo: 'Fin' });
    assert.equal((await send(workstationPage, E.SOLICITAR_INTERVENCION, request)).ok, true);
    // Alone, the relay keeps receipts in a file of its own.
    assert.deepEqual(await send(workstationPage, E.RECIBO_MENSAJE, ev.reciboMensaje({ tipo: 'recordatorio', id: 4, estado: 'mostrado' })), {
      ok: true,
      alcanzados: 1,
    });

    // What arrives is what the page's readers accept.
    await waitFor(() => commands.length === 2 && alerts.length && reminders.length && interventions.length, { what: 'deliveries' });
    assert.deepEqual(commands.map(ev.readEjecutarComando), [{ comando: 'relaunch' }, { comando: 'update' }]);
    assert.equal(typeof alerts[0].id, 'string');
    assert.deepEqual(ev.readNuevoMensajeGlobal(alerts[0]), {
      mensaje: 'Reunión',
      imagen_url: null,
      duracion_pantalla: 15,
      id: alerts[0].id,
    });
    assert.deepEqual(ev.readRecordatorio(reminders[0]), recordatorio);
    assert.deepEqual(ev.readNuevaIntervencion(interventions[0]), request);
    // Every name of the vocabulary was exercised: a new one needs a case here.
    assert.deepEqual([...used].sort(), Object.values(E).sort());
  });

  test('autenticar_staff sent several times in a row answers each one, in order', async () => {
    const s = await page();
    const sequence = [t.admin, null, t.moderator, 'forged', t.admin, t.moderator];
    const answers = await Promise.all(sequence.map((token) => ask(s, 'autenticar_staff', { token })));
    assert.deepEqual(answers, [
      { staff: true, role: 'administrador' },
      { staff: false, role: null },
      { staff: true, role: 'moderador' },
      { staff: false, role: null },
      { staff: true, role: 'administrador' },
      { staff: true, role: 'moderador' },
    ]);
    // The last one holds: a moderator may alert but not command.
    assert.deepEqual(await ask(s, 'comando_global_dispositivos', { comando: 'exit', token: t.moderator }), SIN_PERMISO);
    const requester = await page();
    requester.emit('solicitar_intervencion', { id: 1, pc_id: requester.deviceId, user_code: 'x', tipo: 'exit', motivo: '' });
    await waitFor(() => s.interventions.length === 1, { what: 'intervention to the staff page' });
  });
});
