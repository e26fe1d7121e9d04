// Load-shaped checks on loopback: thousands of idle connections held through
// heartbeats, large alerts to hundreds of connections, a client that stops
// reading while others are served, and HTTP
// connections that never finish a request.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { rawSocketIo, startRelay, waitFor } from './support.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

let relay;
before(async () => {
  relay = await startRelay({ pingInterval: 2000, pingTimeout: 5000 });
});
after(() => relay.stop());

test('5,000 idle connections are held through heartbeats and all get a broadcast', async () => {
  const count = 5000;
  // The clients run in a child whose descriptor limit is raised to the hard limit.
  const { stdout } = await run(
    'bash',
    [
      '-c',
      'ulimit -n "$(ulimit -Hn)" && exec "$@"',
      'idle-fleet',
      process.execPath,
      path.join(here, 'fixtures', 'idle-fleet.mjs'),
      String(relay.port),
      String(count),
      '6500',
      relay.sessions.moderator.token,
    ],
    { timeout: 150000, maxBuffer: 1 << 20 }
  );
  const summary = JSON.parse(stdout.trim().split('\n').pop());
  assert.equal(summary.connected, count);
  assert.equal(summary.closedDuringHold, 0);
  assert.ok(summary.pongs >= count * 2, `only ${summary.pongs} heartbeats answered in 6.5 s`);
  assert.equal(summary.received, count);
});

test('alerts to hundreds of connections arrive whole and in order, also to clients that paused', async () => {
  // Enough connections for a broadcast to be written in parallel; a few stop
  // reading meanwhile, so that their sockets fill, a write only partly fits
  // and its rest goes out while the next alerts wait behind it.
  const own = await startRelay();
  const count = 260;
  const paused = 5;
  const alerts = 5; // 4.5 MB: more than a socket that is not read takes
  const body = 'y'.repeat(900 * 1024);
  const clients = [];
  for (let i = 0; i < count; i += 50) {
    clients.push(...(await Promise.all(Array.from({ length: Math.min(50, count - i) }, () => rawSocketIo(own.port)))));
  }
  // What each client got, as the alert numbers, -1 for one that arrived damaged.
  const got = clients.map(() => []);
  let lastLeft = false;
  clients.forEach((c, i) =>
    c.ws.on('message', (d) => {
      const m = d.toString();
      if (!m.startsWith('42["nuevo_mensaje_global"')) return;
      const text = JSON.parse(m.slice(2))[1].mensaje;
      const n = Number(text.slice(0, text.indexOf(' ')));
      got[i].push(text === `${n} ${body}` ? n : -1);
      if (n === alerts - 1) lastLeft = true;
    })
  );
  for (const c of clients.slice(0, paused)) c.ws.pause();
  const sender = clients[count - 1];
  for (let i = 0; i < alerts; i++) {
    sender.send(
      `42["enviar_mensaje_global",${JSON.stringify({ mensaje: `${i} ${body}`, imagen_url: null, duracion_pantalla: 0, token: own.sessions.admin.token })}]`
    );
  }
  // Once one client has the last alert the relay has handed every alert to
  // every connection; the paused ones read again before their queue counts
  // as stalled.
  await waitFor(() => lastLeft, { timeout: 60000, what: 'the last alert' });
  for (const c of clients.slice(0, paused)) c.ws.resume();
  // A damaged frame ends its connection (or leaves it waiting for the rest).
  await waitFor(() => clients.every((c, i) => c.isClosed || got[i].length === alerts), { timeout: 60000, what: 'every alert' }).catch(
    () => {}
  );
  const expected = Array.from({ length: alerts }, (_, i) => i).join(',');
  got.forEach((seen, i) => assert.equal(seen.join(','), expected, `client ${i}`));
  assert.equal(clients.filter((c) => c.isClosed).length, 0);
  for (const c of clients) c.close();
  await own.stop();
});

test('a client that stops reading is dropped without holding up the others', async () => {
  // Default heartbeat (25 s): the send queue, not the ping timeout, must catch it.
  const own = await startRelay();
  const alerts = 160; // 20 MB: more than the kernel's socket buffers hold
  const body = 'x'.repeat(128 * 1024);
  const fast = await rawSocketIo(own.port);
  const slow = await rawSocketIo(own.port);
  let slowReceived = 0;
  slow.ws.on('message', (d) => {
    if (d.toString().startsWith('42["nuevo_mensaje_global"')) slowReceived++;
  });
  slow.ws.pause(); // stops reading from the socket: the server's writes back up

  let fastReceived = 0;
  const fastDone = new Promise((resolve) => {
    fast.ws.on('message', (d) => {
      if (d.toString().startsWith('42["nuevo_mensaje_global"') && ++fastReceived === alerts) resolve();
    });
  });
  // Several senders, each within the relay's per-connection event rate.
  const senders = [];
  for (let i = 0; i < 4; i++) senders.push(await rawSocketIo(own.port));
  for (let i = 0; i < alerts; i++) {
    senders[i % senders.length].send(
      `42["enviar_mensaje_global",${JSON.stringify({ mensaje: `${i} ${body}`, imagen_url: null, duracion_pantalla: 0, token: own.sessions.admin.token })}]`
    );
    await new Promise(setImmediate); // keep this process reading meanwhile
  }
  await fastDone; // every alert reached the reading client while the other one still stalls
  assert.equal(fastReceived, alerts);
  assert.equal(fast.isClosed, false);

  // The stalled client goes once its queue stops moving.
  await waitFor(() => own.lines.some((l) => l.includes('send queue stalled')), { timeout: 15000, what: 'drop logged' });
  slow.ws.resume();
  await slow.closed(10000);
  assert.ok(slowReceived < alerts, `the stalled client got all ${slowReceived} alerts: it was never dropped`);
  assert.equal(fast.isClosed, false);
  fast.close();
  for (const sender of senders) sender.close();
  await own.stop();
});

test('connections that never complete an HTTP request are closed by the server', async () => {
  // Far above the server's idle limit, far below holding a descriptor forever.
  const patienceMs = 90000;
  const trickle = (socket) => {
    const lines = ['GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\n', 'Host: 127.0.0.1\r\n'];
    let n = 0;
    const timer = setInterval(() => {
      socket.write(lines[n] ?? `X-Lento-${n}: si\r\n`);
      n += 1;
    }, 1000);
    socket.once('close', () => clearInterval(timer));
  };
  const cases = [
    ['silent', false],
    ['trickling a header line a second', true],
  ];
  const outcomes = await Promise.all(
    cases.map(async ([label, slow]) => {
      const s = net.connect(relay.port, '127.0.0.1');
      s.on('error', () => {});
      await once(s, 'connect');
      if (slow) trickle(s);
      let timer;
      const closed = await Promise.race([
        once(s, 'close').then(() => true),
        new Promise((resolve) => {
          timer = setTimeout(() => resolve(false), patienceMs);
        }),
      ]);
      clearTimeout(timer);
      s.destroy();
      return [label, closed];
    })
  );
  for (const [label, closed] of outcomes) assert.ok(closed, `${label}: still open after ${patienceMs} ms`);
});
