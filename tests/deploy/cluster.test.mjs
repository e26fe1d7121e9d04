// Three orbia-server nodes on one PostgreSQL store behind HAProxy with the
// shipped configuration, in a private network namespace: workstations and a
// staff page connect through the proxy (long-polling upgraded to WebSocket,
// and WebSocket alone), and the suite kills nodes and restarts the database
// under them. What must hold: broadcasts, commands and staff requests reach
// the right sockets whichever node holds them; every workstation reconnects
// through the proxy; every receipt and command is recorded exactly once, and
// nothing acknowledged is lost. Last, the real staff page in Chromium, also
// through the proxy, outlives the node that held its socket.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { buildPage, launchBrowser, serveStatic } from '../lib/browser.mjs';
import { PROXY_URL, followPageRealtime, inPrivateNetwork, startCluster } from '../lib/cluster.mjs';
import { requireFromWeb } from '../lib/deps.mjs';
import { startPostgres } from '../lib/postgres.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { receiptLine } from '../../web/src/broadcast/compose.js';
import { loginAs, screenshot } from '../web/admin/panels.mjs';
import { IDENTITY, openPage, toastEntries, waitForToast } from '../web/session/page.mjs';

const { io } = requireFromWeb('socket.io-client');

// Generous limits: the conditions are awaited, never assumed after a delay.
const RECONNECT_MS = 30000;
// What the staff page reads again on its own polls every 10 s.
const PAGE_MS = 30000;
// The page keeps the client library's reconnection: up to 5 s between
// attempts, each given 20 s to open.
const PAGE_RECONNECT_MS = 60000;
const PRESENCE_TIMEOUT_S = 3;
const WORKSTATIONS = 24;

const isolated = inPrivateNetwork();
let pg;
let cluster;
const sockets = [];

const waitFor = (check, what, timeoutMs = 20000) => waitUntil(check, { timeoutMs, intervalMs: 50, what });
const nodeOf = (socket) => (socket.connected && socket.io.engine ? socket.io.engine.id.split('.')[0] : null);

// A simulated workstation as the page behaves: registers after every
// connect, answers commands, and reports each alert it displayed until the
// relay acknowledges the report (again after a reconnection).
class Workstation {
  constructor(id, url, { transports = ['polling', 'websocket'], reconnection = true } = {}) {
    this.id = id;
    this.alerts = new Map(); // alert id -> times received
    this.texts = new Map(); // alert id -> its text
    this.commands = [];
    this.acked = new Set(); // alert ids whose receipt was acknowledged
    this.registeredOn = null;
    this.socket = io(url, { transports, reconnection, reconnectionDelay: 100, reconnectionDelayMax: 500, timeout: 5000, forceNew: true });
    sockets.push(this.socket);
    this.socket.on('connect', () => {
      this.registeredOn = null;
      const node = nodeOf(this.socket);
      this.socket.emit('registrar_dispositivo', { device_id: id, device_name: `Caja ${id}`, user_code: null }, (a) => {
        if (a?.ok && nodeOf(this.socket) === node) this.registeredOn = node;
      });
    });
    this.socket.on('disconnect', () => {
      this.registeredOn = null;
    });
    this.socket.on('nuevo_mensaje_global', (m) => {
      this.alerts.set(m.id, (this.alerts.get(m.id) || 0) + 1);
      this.texts.set(m.id, m.mensaje);
      this.report(m.id);
    });
    this.socket.on('ejecutar_comando', (c, ack) => {
      this.commands.push(c.comando);
      if (typeof ack === 'function') ack({ ok: true });
    });
  }

  report(alertId) {
    // A connection closed for good (by the suite, or one without reconnection) stops.
    if (this.acked.has(alertId) || !this.socket.active) return;
    this.socket.timeout(3000).emit('recibo_mensaje', { tipo: 'alerta', id: alertId, estado: 'mostrado' }, (err, a) => {
      if (!err && a?.ok) this.acked.add(alertId);
      else setTimeout(() => this.report(alertId), 200);
    });
  }
}

// The staff page: presents its token after every connect.
function staffSocket(token) {
  const s = io(cluster.proxyUrl, { transports: ['websocket'], reconnectionDelay: 100, reconnectionDelayMax: 500, forceNew: true });
  sockets.push(s);
  s.authenticated = false;
  s.interventions = [];
  s.on('connect', () => {
    s.authenticated = false;
    s.emit('autenticar_staff', { token }, (a) => {
      s.authenticated = Boolean(a?.staff);
    });
  });
  s.on('nueva_intervencion', (i) => s.interventions.push(i));
  return s;
}

async function emitAck(socket, event, payload) {
  return socket.timeout(10000).emitWithAck(event, payload);
}

async function registerMachine(id) {
  const r = await cluster.call('register_device.php', { form: { device_id: id, nombre: `Caja ${id}`, user_code: `${id}1234567` } });
  assert.equal(r.status, 200, r.text);
}

async function devices() {
  const r = await cluster.call('get_dispositivos.php', { token: cluster.admin.token });
  assert.equal(r.status, 200, r.text);
  return new Map(r.body.dispositivos.map((d) => [d.device_id, d]));
}

async function alertReceipts(alertId) {
  const r = await cluster.call('get_recibos_mensajes.php', { token: cluster.admin.token });
  if (r.status !== 200) return null;
  return r.body.mensajes.find((m) => m.id === alertId) || null;
}

const online = (device) => device?.estado === 'online';
const allRegistered = (list) => list.every((w) => w.registeredOn);

// A test that failed half-way may leave a node down: the next starts it again.
async function everyNodeUp() {
  for (const n of cluster.nodes) if (!n.running()) await n.start();
  await cluster.waitForProxy('every node in the proxy');
}

let fleet = [];
let staff;
// The staff page: the shipped page built with the proxy's addresses, served
// on loopback here, in Chromium (inside this network namespace too).
let pageBuild;
let site;
let browser;

describe('several nodes behind the proxy', { skip: isolated ? false : 'needs a private network namespace' }, () => {
  before(async () => {
    pageBuild = buildPage({ apiBase: `${PROXY_URL}/orbia/api`, realtimeUrl: PROXY_URL, shared: true });
    // Awaited by the page's case; a failed build fails that case, not this hook.
    pageBuild.catch(() => {});
    pg = await startPostgres();
    cluster = await startCluster({ pg, nodes: 3, env: { ORBIA_PRESENCE_TIMEOUT_SECONDS: String(PRESENCE_TIMEOUT_S) } });
    for (let i = 0; i < WORKSTATIONS; ++i) await registerMachine(`ws-${i}`);
    // Half upgrade from long-polling (the proxy must keep their requests on
    // one node), half open a WebSocket straight away.
    fleet = Array.from(
      { length: WORKSTATIONS },
      (_, i) => new Workstation(`ws-${i}`, cluster.proxyUrl, { transports: i % 2 ? ['websocket'] : ['polling', 'websocket'] })
    );
    staff = staffSocket(cluster.admin.token);
    await waitFor(() => allRegistered(fleet) && staff.authenticated, 'every workstation and the staff page');
  });

  after(async () => {
    await browser?.close();
    await site?.close();
    for (const s of sockets) s.close();
    if (cluster) await cluster.close();
    if (pg) await pg.close();
  });

  test('the nodes answer /healthz and /readyz without a session', async () => {
    for (const n of cluster.nodes) {
      const alive = await fetch(n.readyUrl.replace('/readyz', '/healthz'));
      assert.equal(alive.status, 200);
      assert.deepEqual(await alive.json(), { ok: true, status: 'alive' });
      const ready = await fetch(n.readyUrl);
      assert.equal(ready.status, 200);
      assert.deepEqual(await ready.json(), { ok: true, store: 'ok', cluster: 'ok' });
    }
  });

  test('the proxy spreads workstations over the nodes, polling ones included', async () => {
    const used = new Set(fleet.map((w) => w.registeredOn));
    assert.ok(used.size >= 2, `workstations on ${[...used].join(', ')}`);
    await waitFor(
      () => fleet.filter((w, i) => i % 2 === 0).every((w) => w.socket.io.engine?.transport.name === 'websocket'),
      'the polling clients upgraded through the proxy'
    );
  });

  test('an alert from one node reaches every workstation once and each receipt is recorded once', async () => {
    const ack = await emitAck(staff, 'enviar_mensaje_global', {
      mensaje: 'Reunión a las 5',
      imagen_url: null,
      duracion_pantalla: 5,
      token: cluster.admin.token,
    });
    assert.equal(ack.ok, true);
    const id = await waitFor(() => fleet[0].alerts.size && [...fleet[0].alerts.keys()][0], 'the first alert');
    await waitFor(() => fleet.every((w) => w.alerts.get(id) === 1), 'the alert on every node');
    await waitFor(() => fleet.every((w) => w.acked.has(id)), 'every receipt acknowledged');
    const m = await waitFor(async () => {
      const r = await alertReceipts(id);
      return r && r.vistos === WORKSTATIONS && r.destinatarios === WORKSTATIONS && r;
    }, 'the receipts in the store');
    assert.equal(m.mensaje, 'Reunión a las 5');
    for (const w of fleet) assert.equal(w.alerts.get(id), 1, `${w.id} got the alert once`);
  });

  test('an alert for named workstations reaches them on their nodes, and no one else', async () => {
    const byNode = new Map(fleet.map((w) => [w.registeredOn, w]));
    const named = [...byNode.values()].slice(0, 2);
    assert.equal(new Set(named.map((w) => w.registeredOn)).size, 2, 'two workstations on two nodes');
    const counts = fleet.map((w) => w.alerts.size);
    const ack = await emitAck(staff, 'enviar_mensaje_global', {
      mensaje: 'Solo dos cajas',
      imagen_url: null,
      duracion_pantalla: 5,
      token: cluster.admin.token,
      destino: { sedes: [], equipos: named.map((w) => w.id) },
    });
    assert.equal(ack.ok, true, JSON.stringify(ack));
    await waitFor(() => named.every((w) => w.alerts.size === counts[fleet.indexOf(w)] + 1), 'the alert on both');
    const id = [...named[0].alerts.keys()].at(-1);
    await waitFor(async () => (await alertReceipts(id))?.vistos === 2, 'two receipts');
    assert.equal((await alertReceipts(id)).destinatarios, 2, 'only the named ones count as recipients');
    // Any other workstation would have had it as soon as the named ones did.
    for (const [i, w] of fleet.entries()) if (!named.includes(w)) assert.equal(w.alerts.size, counts[i], w.id);
  });

  test('a command and a staff request cross nodes', async () => {
    const target = fleet.find((w) => w.registeredOn && w.registeredOn !== nodeOf(staff));
    assert.ok(target, 'a workstation on another node than the staff page');
    const ack = await emitAck(staff, 'comando_dispositivo', {
      device_id: target.id,
      comando: 'relaunch',
      admin: 'admin',
      token: cluster.admin.token,
    });
    assert.equal(ack.ok, true);
    await waitFor(() => target.commands.length === 1, 'the command on the other node');
    await waitFor(async () => (await devices()).get(target.id).ultimo_comando?.estado === 'ejecutado', 'carried out');

    const asker = fleet.find((w) => w.registeredOn && w.registeredOn !== nodeOf(staff));
    const a = await emitAck(asker.socket, 'solicitar_intervencion', {
      id: 'int-1',
      pc_id: asker.id,
      user_code: 'u',
      tipo: 'exit',
      motivo: 'Cerrar caja',
    });
    assert.equal(a.ok, true);
    await waitFor(() => staff.interventions.some((i) => i.id === 'int-1'), 'the request on the staff page');
    assert.equal(staff.interventions.find((i) => i.id === 'int-1').motivo, 'Cerrar caja');
    target.commands.length = 0;
  });

  test('a promotion saved through one node is listed by every node at once', async () => {
    const titles = async () =>
      Promise.all(
        cluster.nodes.map(async (n) => {
          const r = await cluster.call('promociones.php', { base: n.apiBase });
          assert.equal(r.status, 200, r.text);
          return r.body.promociones.map((p) => p.titulo);
        })
      );
    // Every node has its list cached before the change.
    assert.deepEqual(await titles(), [[], [], []]);
    const created = await cluster.call('promociones.php', {
      token: cluster.admin.token,
      base: cluster.nodes[0].apiBase,
      form: { titulo: 'Oferta de enero' },
    });
    assert.equal(created.status, 200, created.text);
    await waitFor(async () => (await titles()).every((t) => t.join() === 'Oferta de enero'), 'the new list everywhere');
    const removed = await cluster.call('delete_promocion.php', {
      token: cluster.admin.token,
      base: cluster.nodes[1].apiBase,
      form: { id: created.body.id },
    });
    assert.equal(removed.status, 200, removed.text);
    await waitFor(async () => (await titles()).every((t) => t.length === 0), 'the deletion everywhere');
  });

  test('a command waiting in the store goes to one of two connections on different nodes, once', async () => {
    await registerMachine('ws-doble');
    const ack = await emitAck(staff, 'comando_dispositivo', {
      device_id: 'ws-doble',
      comando: 'update',
      admin: 'admin',
      token: cluster.admin.token,
    });
    assert.deepEqual(ack, { ok: true, alcanzados: 0, pendientes: 1 });
    // The same machine registers on the two other nodes at the same moment
    // (straight to each, past the proxy): the claim in the store lets one win.
    const twins = cluster.nodes
      .filter((n) => n.name !== nodeOf(staff))
      .map((n) => new Workstation('ws-doble', n.realtimeUrl, { transports: ['websocket'] }));
    await waitFor(() => twins.every((t) => t.registeredOn), 'both connections');
    await waitFor(() => twins.reduce((n, t) => n + t.commands.length, 0) >= 1, 'a delivery');
    await waitFor(async () => (await devices()).get('ws-doble').ultimo_comando?.estado === 'ejecutado', 'carried out');
    // Both register again (each claims again), then a second command: once it
    // has arrived, a second delivery of the first would have too.
    for (const t of twins) {
      await emitAck(t.socket, 'registrar_dispositivo', { device_id: 'ws-doble', device_name: 'x', user_code: null });
    }
    await emitAck(staff, 'comando_dispositivo', { device_id: 'ws-doble', comando: 'relaunch', admin: 'admin', token: cluster.admin.token });
    await waitFor(() => twins.some((t) => t.commands.includes('relaunch')), 'the second command');
    assert.deepEqual(twins.flatMap((t) => t.commands).sort(), ['relaunch', 'update']);
    for (const t of twins) t.socket.close();
  });

  test('killing a node during a broadcast loses nothing acknowledged, and everyone reconnects', async () => {
    // Two workstations straight on the victim without reconnection: they
    // stand for machines that went down with it, and must show offline.
    const victim = cluster.nodes.find((n) => fleet.some((w) => w.registeredOn === n.name) && n.name !== nodeOf(staff)) || cluster.nodes[0];
    const stranded = [0, 1].map(
      (i) => new Workstation(`varada-${i}`, victim.realtimeUrl, { transports: ['websocket'], reconnection: false })
    );
    for (const w of stranded) await registerMachine(w.id);
    await waitFor(() => allRegistered(stranded), 'the workstations on the victim');
    await waitFor(async () => {
      const d = await devices();
      return stranded.every((w) => online(d.get(w.id)));
    }, "the victim's workstations online");

    const seenBefore = new Set(fleet.flatMap((w) => [...w.alerts.keys()]));
    const sent = emitAck(staff, 'enviar_mensaje_global', {
      mensaje: 'Durante la caída',
      imagen_url: null,
      duracion_pantalla: 5,
      token: cluster.admin.token,
    });
    await victim.kill();
    const ack = await sent.catch((e) => ({ error: e.message }));
    await cluster.waitForProxy('the proxy to drop the killed node');
    await waitFor(
      () => allRegistered(fleet) && fleet.every((w) => w.registeredOn !== victim.name),
      'every workstation back through the proxy',
      RECONNECT_MS
    );
    await waitFor(() => staff.authenticated, 'the staff page back', RECONNECT_MS);

    // An acknowledged alert reached the workstations (the staff page's node
    // was not the one killed). Whoever got an alert reports it until
    // acknowledged: each report is in the store once, none acknowledged lost.
    const alertIds = new Set(fleet.flatMap((w) => [...w.alerts.keys()]));
    if (ack.ok) assert.equal(alertIds.size, seenBefore.size + 1, 'the alert sent during the kill was delivered');
    for (const alertId of alertIds) {
      const receivers = fleet.filter((w) => w.alerts.has(alertId));
      await waitFor(() => receivers.every((w) => w.acked.has(alertId)), `receipts of ${alertId} acknowledged`, RECONNECT_MS);
      await waitFor(async () => (await alertReceipts(alertId))?.vistos >= receivers.length, `receipts of ${alertId} stored`);
      const m = await alertReceipts(alertId);
      assert.equal(m.vistos, receivers.length, `${alertId}: one receipt per workstation that displayed it`);
      for (const w of receivers) assert.equal(w.alerts.get(alertId), 1);
    }

    // The dead node's workstations show offline within the presence timeout;
    // the others are online wherever they are now.
    await waitFor(
      async () => {
        const d = await devices();
        return stranded.every((w) => !online(d.get(w.id))) && fleet.every((w) => online(d.get(w.id)));
      },
      'presence after the node died',
      (PRESENCE_TIMEOUT_S + 10) * 1000
    );

    // The staff side keeps working: a new alert reaches everyone.
    const counts = fleet.map((w) => w.alerts.size);
    const again = await emitAck(staff, 'enviar_mensaje_global', {
      mensaje: 'Después',
      imagen_url: null,
      duracion_pantalla: 5,
      token: cluster.admin.token,
    });
    assert.equal(again.ok, true);
    await waitFor(() => fleet.every((w, i) => w.alerts.size === counts[i] + 1), 'the next alert everywhere');
    await victim.start();
    await cluster.waitForProxy('the node back in the proxy');
  });

  test('killing the node that accepted a waiting command still delivers it once', async () => {
    await everyNodeUp();
    const machine = fleet.find((w) => w.registeredOn && w.registeredOn !== nodeOf(staff));
    machine.socket.disconnect();
    await waitFor(async () => !online((await devices()).get(machine.id)), 'the machine offline');
    const staffNode = cluster.nodes.find((n) => n.name === nodeOf(staff));
    const ack = await emitAck(staff, 'comando_dispositivo', {
      device_id: machine.id,
      comando: 'exit',
      admin: 'admin',
      token: cluster.admin.token,
    });
    assert.deepEqual(ack, { ok: true, alcanzados: 0, pendientes: 1 }, 'acknowledged once stored');
    await staffNode.kill();
    await cluster.waitForProxy("the proxy to drop the staff page's node");
    machine.socket.connect();
    await waitFor(() => machine.registeredOn && machine.commands.length === 1, 'the waiting command delivered', RECONNECT_MS);
    assert.deepEqual(machine.commands, ['exit']);
    await waitFor(async () => (await devices()).get(machine.id).ultimo_comando?.estado === 'ejecutado', 'carried out');
    await waitFor(() => staff.authenticated && allRegistered(fleet), 'everyone back', RECONNECT_MS);
    await staffNode.start();
    await cluster.waitForProxy('the node back in the proxy');
  });

  test('a restart of PostgreSQL under load: nodes report not ready, then recover on their own', async () => {
    await everyNodeUp();
    let stop = false;
    let served = 0;
    const load = (async () => {
      while (!stop) {
        const r = await cluster.call('promociones.php').catch(() => null);
        if (r?.status === 200) ++served;
        else await new Promise((resolve) => setTimeout(resolve, 20));
      }
    })();
    after(async () => {
      stop = true;
      await load;
    });
    await waitFor(() => served > 10, 'traffic through the proxy');
    await pg.stop();
    await waitFor(
      async () => (await Promise.all(cluster.nodes.map((n) => n.readiness()))).every((s) => s === 503),
      'every node not ready',
      30000
    );
    await pg.start();
    await waitFor(
      async () => (await Promise.all(cluster.nodes.map((n) => n.readiness()))).every((s) => s === 200),
      'every node ready again',
      60000
    );
    await cluster.waitForProxy('the proxy to use the nodes again');
    const servedBefore = served;
    await waitFor(() => served > servedBefore + 10, 'the list served again');
    for (const n of cluster.nodes) assert.ok(n.running(), `${n.name} kept running`);
    // Writes and realtime work again across nodes.
    await waitFor(() => allRegistered(fleet) && staff.authenticated, 'everyone connected', RECONNECT_MS);
    const counts = fleet.map((w) => w.alerts.size);
    const ack = await emitAck(staff, 'enviar_mensaje_global', {
      mensaje: 'De vuelta',
      imagen_url: null,
      duracion_pantalla: 5,
      token: cluster.admin.token,
    });
    assert.equal(ack.ok, true);
    await waitFor(() => fleet.every((w, i) => w.alerts.size === counts[i] + 1), 'the alert after the restart everywhere');
  });

  test('the staff page in Chromium, through the proxy, outlives the node that holds its socket', async () => {
    await everyNodeUp();
    // The staff page runs on a registered workstation, as in an office.
    const storage = { ...IDENTITY, orbia_posicion_pantalla: 'none' };
    const r = await cluster.call('register_device.php', {
      form: { device_id: storage.orbia_device_id, nombre: storage.orbia_device_name, user_code: storage.orbia_user_code },
    });
    assert.equal(r.status, 200, r.text);
    site = await serveStatic(await pageBuild);
    browser = await launchBrowser();
    let realtime;
    const page = await openPage(browser, site.url(), {
      storage,
      viewport: { width: 1280, height: 800 },
      hosts: [new URL(PROXY_URL).hostname],
      onPage: (p) => {
        realtime = followPageRealtime(p);
      },
    });
    const staffOn = (c) => c.sent.some((f) => f.startsWith('42["autenticar_staff"'));
    // The page shows every alert, its own too: closed as a user would, once its time is over.
    const closeAlert = async () => {
      await page.waitForFunction(() => !document.getElementById('close-global-msg-btn').disabled, null, { timeout: PAGE_MS });
      await page.click('#close-global-msg-btn');
      await page.waitForSelector('#global-msg-modal', { state: 'hidden' });
    };
    const alertShown = (text) =>
      page.evaluate(
        (t) =>
          !document.getElementById('global-msg-modal').classList.contains('hidden') &&
          document.getElementById('global-msg-text').textContent === t,
        text
      );
    await loginAs(page, cluster.admin);
    const first = await waitFor(() => {
      const c = realtime.current();
      return c && staffOn(c) && c;
    }, "the page's staff connection");
    assert.ok(first.url.startsWith(PROXY_URL.replace('http', 'ws')), first.url);
    const victim = cluster.nodes.find((n) => n.name === first.node);

    // A workstation on the same node, that goes down with it.
    const stranded = new Workstation('varada-pagina', victim.realtimeUrl, { transports: ['websocket'], reconnection: false });
    await registerMachine(stranded.id);
    await waitFor(() => stranded.registeredOn, 'the workstation on the victim');
    const stateOf = (id) =>
      page.evaluate((d) => document.querySelector(`#dispositivos-list [data-device-id="${d}"] .device-state`)?.textContent ?? null, id);
    const showsStates = async (want) => {
      for (const [id, state] of Object.entries(want)) if ((await stateOf(id)) !== state) return false;
      return true;
    };
    await page.click('#tab-dispositivos');
    await waitFor(() => showsStates({ 'varada-pagina': 'ONLINE', [storage.orbia_device_id]: 'ONLINE' }), 'the list before', PAGE_MS);

    // An alert leaves the page's composer as its node is killed.
    await page.click('#tab-chat');
    await page.selectOption('#chat-msg-type', 'global');
    await page.fill('#global-duration', '1');
    const onVictim = new Set(fleet.filter((w) => w.registeredOn === victim.name));
    const toastsBefore = (await toastEntries(page)).length;
    await page.fill('#chat-input', 'Aviso durante la caída');
    await page.click('#chat-submit-btn');
    await victim.kill();
    await screenshot(page, 'cluster-staff-during-1280');
    await page.waitForFunction(() => !document.getElementById('chat-submit-btn').disabled, null, { timeout: RECONNECT_MS });
    const outcome = (await toastEntries(page)).slice(toastsBefore);
    // The page says it was sent only if it was; otherwise that it was not
    // confirmed, never that the server refused it.
    const SENT = 'Mensaje global enviado';
    const UNCONFIRMED = ['El servidor de tiempo real no confirmó el envío.', 'Desconectado del servidor'];
    assert.equal(outcome.length, 1, JSON.stringify(outcome));
    assert.ok(
      (outcome[0].kind === 'success' && outcome[0].text === SENT) || (outcome[0].kind === 'error' && UNCONFIRMED.includes(outcome[0].text)),
      JSON.stringify(outcome)
    );
    // A send that failed keeps its text for another try; a sent one clears it.
    assert.equal(await page.inputValue('#chat-input'), outcome[0].kind === 'success' ? '' : 'Aviso durante la caída');

    // It reconnects by itself (the same document), through the proxy to a
    // live node, and presents the session again.
    await cluster.waitForProxy('the proxy to drop the killed node');
    const second = await waitFor(
      () => {
        const c = realtime.current();
        return c && c !== first && c.node !== victim.name && staffOn(c) && c;
      },
      "the page's staff connection on another node",
      PAGE_RECONNECT_MS
    ).catch((e) => {
      const seen = realtime.connections.map((c) => ({ node: c.node, closed: c.closed, sent: c.sent.map((f) => f.slice(0, 24)) }));
      throw new Error(`${e.message}; the page's connections: ${JSON.stringify(seen)}`);
    });
    assert.ok(
      second.sent.some((f) => f.startsWith('42["registrar_dispositivo"')),
      'registered again'
    );
    assert.equal(page.navigations.length, 1, 'no reload');
    await waitFor(() => allRegistered(fleet), 'every workstation back', RECONNECT_MS);
    const during = (w) => [...w.texts.values()].filter((t) => t === 'Aviso durante la caída').length;
    // An alert the page called sent reached every workstation whose node lived.
    if (outcome[0].kind === 'success') {
      await waitFor(() => fleet.every((w) => onVictim.has(w) || during(w) >= 1), 'the alert the page called sent');
    }
    // The page had it too if its node sent it out before dying.
    if (await alertShown('Aviso durante la caída')) await closeAlert();

    // Staff events reach it again: a request from a workstation on another
    // node, filed and then announced as the page files one.
    const asker = fleet.find((w) => w.registeredOn && w.registeredOn !== second.node) ?? fleet[0];
    const REQUEST = `Nueva solicitud de intervención de ${asker.id}`;
    const fields = { pc_id: asker.id, user_code: asker.id, tipo: 'exit', motivo: 'Cerrar la caja tras la caída' };
    const filed = await cluster.call('solicitar_intervencion.php', { form: fields });
    assert.equal(filed.status, 200, filed.text);
    const asked = await emitAck(asker.socket, 'solicitar_intervencion', { id: filed.body.id, ...fields });
    assert.equal(asked.ok, true, JSON.stringify(asked));
    await waitFor(
      async () => (await toastEntries(page)).some((t) => t.text === REQUEST && t.kind === 'info'),
      'the request on the page',
      PAGE_MS
    );

    // Staff actions work again and show what happened.
    const sentBefore = (await toastEntries(page)).length;
    await page.fill('#chat-input', 'Aviso tras la caída');
    await page.click('#chat-submit-btn');
    await waitFor(
      async () => (await toastEntries(page)).slice(sentBefore).some((t) => t.kind === 'success' && t.text === SENT),
      'the page to say the alert was sent',
      PAGE_MS
    );
    const later = (w) => [...w.texts].find(([, t]) => t === 'Aviso tras la caída')?.[0];
    await waitFor(
      () => fleet.every((w) => later(w) !== undefined && w.acked.has(later(w))),
      'the alert on every workstation, acknowledged'
    );
    const id = later(fleet[0]);
    for (const w of fleet) assert.equal(w.alerts.get(later(w)), 1, `${w.id} had it once`);
    // This page shows it as well, through its new node.
    await waitFor(() => alertShown('Aviso tras la caída'), 'the alert on the page', PAGE_MS);
    await closeAlert();
    const stored = await waitFor(async () => {
      const m = await alertReceipts(id);
      return m?.vistos === WORKSTATIONS + 1 && m;
    }, 'the receipts of every workstation and this page in the store');
    // The page lists them as the store holds them (read again a moment after
    // sending, then every 10 s), this page's full reading included.
    const receiptRows = () =>
      page.$$eval('#broadcast-receipts .receipt-row', (rows) =>
        rows.map((r) => [r.dataset.clave, r.querySelector('.receipt-count').textContent])
      );
    let want = null;
    await waitFor(
      async () => {
        const m = await alertReceipts(id);
        want = m && m.leidos === 1 && receiptLine(m);
        return want && (await receiptRows()).some(([clave, text]) => clave === stored.clave && text === want);
      },
      "the page to show the alert's receipts",
      PAGE_MS
    ).catch(async (e) => {
      throw new Error(`${e.message}: "${want}"; it shows ${JSON.stringify(await receiptRows())} (${stored.clave})`);
    });

    // The fleet list: the machine that died with the node is offline, the
    // rest (this page's included) online wherever they are now.
    await page.click('#tab-dispositivos');
    await waitFor(
      () => showsStates({ 'varada-pagina': 'OFFLINE', [storage.orbia_device_id]: 'ONLINE', [fleet[0].id]: 'ONLINE' }),
      'the list after the node died',
      PRESENCE_TIMEOUT_S * 1000 + PAGE_MS
    );
    await waitFor(
      async () => (await page.textContent('#intervenciones-list')).includes('Cerrar la caja tras la caída'),
      'the request listed',
      PAGE_MS
    );
    await screenshot(page, 'cluster-staff-after-1280');
    await page.setViewportSize({ width: 330, height: 580 });
    await screenshot(page, 'cluster-staff-after-330');

    // A promotion saved from the page is listed by every live node.
    await page.click('#tab-management');
    await page.click('#btn-show-promo-form');
    await page.waitForSelector('#promo-modal:not(.hidden)');
    await page.fill('#promo-title-input', 'Oferta tras la caída');
    await page.fill('#promo-msg-input', 'Guardada con un nodo menos');
    await page.click('#promo-submit-btn');
    await waitForToast(page, 'Promoción guardada correctamente.');
    await page.waitForSelector('#promos-list .promo-card-title:text-is("Oferta tras la caída")');
    for (const n of cluster.nodes.filter((x) => x.running())) {
      const list = await cluster.call('promociones.php', { base: n.apiBase });
      assert.deepEqual(
        list.body.promociones.map((p) => p.titulo),
        ['Oferta tras la caída'],
        n.name
      );
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await screenshot(page, 'cluster-staff-promos-1280');

    // Nothing claimed a failure (the request came as a notice), and the feed
    // does not say it is offline.
    const errors = (await toastEntries(page)).slice(toastsBefore + 1).filter((t) => t.kind === 'error' || t.kind === 'warning');
    assert.deepEqual(errors, []);
    await waitFor(() => page.isHidden('#feed-offline-notice'), 'no offline notice on the feed', PAGE_MS);
    // No workstation had an alert twice.
    for (const w of fleet) assert.ok(during(w) <= 1, `${w.id} had the alert sent during the kill once at most`);

    const created = (await cluster.call('promociones.php')).body.promociones[0];
    await cluster.call('delete_promocion.php', { token: cluster.admin.token, form: { id: created.id } });
    await page.context().close();
    await victim.start();
    await cluster.waitForProxy('the node back in the proxy');
  });
});
