// The conformance server at the wire level: raw HTTP long-polling through
// Node's fetch and raw WebSocket messages through `ws`.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { RawClient, WebSocket, rawSocketIo, sleep, startConformanceServer } from './support.mjs';

// Two servers: `quick` with the timings protocol suites expect (300 ms
// pings, 200 ms to answer, 1 s to join a namespace) for the cases about those
// timers, and `server` with timers far beyond any case, so that no other
// case passes or fails because a heartbeat or the connect timeout struck.
let server;
let base;
let wsBase;
let quick;
let quickBase;
let quickWsBase;

before(async () => {
  [server, quick] = await Promise.all([
    startConformanceServer({ pingInterval: 60000, pingTimeout: 60000, connectTimeout: 30000 }),
    startConformanceServer(),
  ]);
  base = `${server.url}/socket.io/`;
  wsBase = `ws://127.0.0.1:${server.port}/socket.io/`;
  quickBase = `${quick.url}/socket.io/`;
  quickWsBase = `ws://127.0.0.1:${quick.port}/socket.io/`;
});
after(() => Promise.all([server.stop(), quick.stop()]));

async function pollingHandshake(at = base) {
  const res = await fetch(`${at}?EIO=4&transport=polling`);
  assert.equal(res.status, 200);
  const body = await res.text();
  assert.equal(body[0], '0');
  return JSON.parse(body.slice(1)).sid;
}

const poll = (sid) => fetch(`${base}?EIO=4&transport=polling&sid=${sid}`);
const post = (sid, body) => fetch(`${base}?EIO=4&transport=polling&sid=${sid}`, { method: 'POST', body });

describe('handshake', () => {
  test('long-polling answers the open packet with the configured limits', async () => {
    const res = await fetch(`${quickBase}?EIO=4&transport=polling`);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/plain; charset=UTF-8/);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    const body = await res.text();
    assert.equal(body[0], '0');
    const open = JSON.parse(body.slice(1));
    assert.match(open.sid, /^[A-Za-z0-9_-]{20}$/);
    assert.deepEqual(open.upgrades, ['websocket']);
    assert.equal(open.pingInterval, 300);
    assert.equal(open.pingTimeout, 200);
    assert.equal(open.maxPayload, 1000000);
  });

  test('WebSocket sends the open packet first, with no further upgrades', async () => {
    const c = await RawClient.open(`${quickWsBase}?EIO=4&transport=websocket`);
    const open = JSON.parse((await c.next()).slice(1));
    assert.deepEqual(open.upgrades, []);
    assert.equal(open.pingInterval, 300);
    assert.equal(open.maxPayload, 1000000);
    c.close();
  });

  test('session ids differ between sessions', async () => {
    const ids = new Set(await Promise.all([1, 2, 3, 4, 5].map(() => pollingHandshake())));
    assert.equal(ids.size, 5);
  });

  test('preflight allows the configured origin', async () => {
    const res = await fetch(`${base}?EIO=4&transport=polling`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://example.test', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    assert.match(res.headers.get('access-control-allow-methods'), /POST/);
    assert.equal(res.headers.get('access-control-allow-headers'), 'content-type');
  });
});

describe('refused requests answer HTTP errors with a JSON body', () => {
  const cases = [
    { name: 'protocol revision 3', query: '?EIO=3&transport=polling', status: 400, code: 5 },
    { name: 'no protocol revision', query: '?transport=polling', status: 400, code: 5 },
    { name: 'unknown transport', query: '?EIO=4&transport=carrier-pigeon', status: 400, code: 0 },
    { name: 'no transport', query: '?EIO=4', status: 400, code: 0 },
    { name: 'unknown session id', query: '?EIO=4&transport=polling&sid=nope', status: 400, code: 1 },
    { name: 'WebSocket transport without an upgrade', query: '?EIO=4&transport=websocket', status: 400, code: 3 },
    { name: 'handshake by POST', query: '?EIO=4&transport=polling', method: 'POST', status: 400, code: 2 },
    { name: 'handshake by PUT', query: '?EIO=4&transport=polling', method: 'PUT', status: 400, code: 2 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const res = await fetch(`${base}${c.query}`, {
        method: c.method || 'GET',
        body: c.method === 'POST' || c.method === 'PUT' ? 'x' : undefined,
      });
      assert.equal(res.status, c.status);
      assert.equal(res.headers.get('content-type'), 'application/json');
      const body = await res.json();
      assert.equal(body.code, c.code);
      assert.equal(typeof body.message, 'string');
    });
  }

  test('other paths are not found', async () => {
    const res = await fetch(`${server.url}/elsewhere/?EIO=4&transport=polling`);
    assert.equal(res.status, 404);
    await res.json();
  });

  test('WebSocket upgrades with a bad revision or an unknown session are refused', async () => {
    for (const query of ['?EIO=3&transport=websocket', '?EIO=4&transport=websocket&sid=unknown']) {
      await assert.rejects(RawClient.open(`${wsBase}${query}`), (e) => e.status === 400);
    }
  });
});

describe('heartbeat', () => {
  test('WebSocket: pings keep coming while pongs are answered', async () => {
    const c = await rawSocketIo(quick.port, { autoPong: false });
    assert.equal(await c.next(), '42["auth",{}]');
    for (let i = 0; i < 6; i++) {
      assert.equal(await c.next(1000), '2');
      c.send('3');
    }
    assert.equal(c.isClosed, false);
    c.close();
  });

  test('WebSocket: an unanswered ping closes the connection after pingTimeout', async () => {
    const c = await RawClient.open(`${quickWsBase}?EIO=4&transport=websocket`);
    await c.next();
    assert.equal(await c.next(1000), '2');
    const t0 = Date.now();
    await c.closed(2000);
    assert.ok(Date.now() - t0 >= 150, 'closed before the ping timeout');
  });

  test('WebSocket: sessions opened at different times keep their own heartbeats; only the silent one ends', async () => {
    // Their deadlines interleave on the server: the silent session must not
    // be spared by the others' pongs, nor end them.
    const clients = [];
    for (let i = 0; i < 3; i++) {
      const c = await rawSocketIo(quick.port, { autoPong: false });
      assert.equal(await c.next(), '42["auth",{}]');
      clients.push(c);
      await sleep(70); // spread over the ping interval
    }
    const [first, silent, last] = clients;
    const answer = async (c, pings) => {
      for (let i = 0; i < pings; i++) {
        assert.equal(await c.next(2000), '2');
        c.send('3');
      }
    };
    const ignore = async () => {
      assert.equal(await silent.next(2000), '2');
      await silent.closed(3000);
    };
    await Promise.all([answer(first, 5), ignore(), answer(last, 5)]);
    await Promise.all([answer(first, 2), answer(last, 2)]);
    assert.equal(first.isClosed, false);
    assert.equal(last.isClosed, false);
    for (const c of clients) c.close();
  });

  test('long-polling: a poll returns the ping, and without a pong the session ends', async () => {
    const sid = await pollingHandshake(quickBase);
    const res = await fetch(`${quickBase}?EIO=4&transport=polling&sid=${sid}`);
    assert.equal(await res.text(), '2');
    await sleep(600);
    const gone = await fetch(`${quickBase}?EIO=4&transport=polling&sid=${sid}`);
    assert.equal(gone.status, 400);
    assert.equal((await gone.json()).code, 1);
  });

  test('the client may not ping: that closes its connection', async () => {
    // The server's own pings are a minute apart: only the rule can close it.
    const c = await RawClient.open(`${wsBase}?EIO=4&transport=websocket`);
    await c.next();
    c.send('2');
    await c.closed(3000);
  });
});

describe('close', () => {
  test('long-polling: a close packet ends the held poll with a noop and the session', async () => {
    const sid = await pollingHandshake();
    const [pollRes, postRes] = await Promise.all([poll(sid), sleep(50).then(() => post(sid, '1'))]);
    assert.equal(postRes.status, 200);
    assert.equal(await postRes.text(), 'ok');
    assert.equal(pollRes.status, 200);
    assert.equal(await pollRes.text(), '6');
    assert.equal((await poll(sid)).status, 400);
  });

  test('long-polling: two polls at once are refused and end the session', async () => {
    const sid = await pollingHandshake();
    const [a, b] = await Promise.all([poll(sid), sleep(50).then(() => poll(sid))]);
    assert.equal(b.status, 400);
    assert.equal(await a.text(), '1');
    assert.equal((await poll(sid)).status, 400);
  });
});

describe('upgrade from long-polling to WebSocket', () => {
  test('probe, noop to the held poll, upgrade, then traffic over WebSocket only', async () => {
    const sid = await pollingHandshake();
    const held = poll(sid);
    await sleep(50);
    const ws = await RawClient.open(`${wsBase}?EIO=4&transport=websocket&sid=${sid}`);
    ws.send('2probe');
    assert.equal(await ws.next(), '3probe');
    assert.equal(await (await held).text(), '6');
    ws.send('5');
    ws.send('40');
    assert.match(await ws.nextData(), /^40\{"sid":"[A-Za-z0-9_-]{20}"\}$/);
    assert.equal(await ws.nextData(), '42["auth",{}]');
    const after = await poll(sid);
    assert.equal(after.status, 400);
    ws.send('42["message","still here"]');
    assert.equal(await ws.nextData(), '42["message-back","still here"]');
    ws.close();
  });

  test('a second WebSocket for an upgraded session completes its handshake and is then closed', async () => {
    const sid = await pollingHandshake();
    const ws = await RawClient.open(`${wsBase}?EIO=4&transport=websocket&sid=${sid}`);
    ws.send('2probe');
    await ws.next();
    ws.send('5');
    await sleep(50);
    const second = await RawClient.open(`${wsBase}?EIO=4&transport=websocket&sid=${sid}`);
    await second.closed(3000);
    // The upgraded session carries on.
    ws.send('40');
    assert.match(await ws.nextData(), /^40\{"sid"/);
    ws.close();
  });

  test('anything but a probe or an upgrade on the probing socket drops only that socket', async () => {
    const sid = await pollingHandshake();
    const ws = await RawClient.open(`${wsBase}?EIO=4&transport=websocket&sid=${sid}`);
    ws.send('4hello');
    await ws.closed(1000);
    const res = await post(sid, '40');
    assert.equal(res.status, 200);
    assert.match(await (await poll(sid)).text(), /^40\{"sid"/);
  });
});

describe('namespaces and events', () => {
  test('main namespace: connect answer, then the auth event', async () => {
    const c = await RawClient.open(`${wsBase}?EIO=4&transport=websocket`, { autoPong: true });
    await c.next();
    c.send('40');
    const ok = await c.next();
    assert.match(ok, /^40\{"sid":"[A-Za-z0-9_-]{20}"\}$/);
    assert.equal(await c.next(), '42["auth",{}]');
    c.close();
  });

  test('the connect answer leaves on its own: a client reading one message per wake-up sees both', async () => {
    // Had the answer and the connection handler's first event left in one
    // write, a client that attaches its next listener only after handling a
    // message (one per turn) would never see the event: both would always
    // reach it in one read. Sent apart, they reach an attentive client in
    // separate reads; a busy machine may still join them at the reader, so
    // the rounds go on until one shows them apart (never, were they sent
    // together). Every message is queued, none is lost to the check itself.
    let apart = false;
    for (let round = 0; round < 20 && !apart; round++) {
      const ws = new WebSocket(`${wsBase}?EIO=4&transport=websocket`);
      const queue = [];
      let waiting = null;
      let turn = 0;
      ws.on('message', (data) => {
        queue.push({ text: data.toString(), turn });
        if (waiting) waiting();
      });
      const nextMessage = async () => {
        while (queue.length === 0)
          await new Promise((resolve) => {
            waiting = resolve;
          });
        waiting = null;
        return queue.shift();
      };
      // A new turn of the event loop starts after every read.
      const ticker = setInterval(() => {
        turn += 1;
      }, 0);
      try {
        await new Promise((resolve, reject) => {
          ws.once('open', resolve);
          ws.once('error', reject);
        });
        assert.match((await nextMessage()).text, /^0\{/);
        ws.send('40/custom,{"n":1}');
        const answer = await nextMessage();
        assert.match(answer.text, /^40\/custom,\{"sid"/);
        const event = await nextMessage();
        assert.equal(event.text, '42/custom,["auth",{"n":1}]', `round ${round}`);
        apart = event.turn !== answer.turn;
      } finally {
        clearInterval(ticker);
        ws.terminate();
      }
    }
    assert.ok(apart, 'the connect answer and the first event always arrived in one read');
  });

  test('custom namespace with an auth payload', async () => {
    const c = await RawClient.open(`${wsBase}?EIO=4&transport=websocket`, { autoPong: true });
    await c.next();
    c.send('40/custom,{"token":"123"}');
    assert.match(await c.next(), /^40\/custom,\{"sid":"[A-Za-z0-9_-]{20}"\}$/);
    assert.equal(await c.next(), '42/custom,["auth",{"token":"123"}]');
    c.close();
  });

  test('an unknown namespace is refused with a connect error and the connection stays', async () => {
    const c = await RawClient.open(`${wsBase}?EIO=4&transport=websocket`, { autoPong: true });
    await c.next();
    c.send('40/random,');
    assert.equal(await c.next(), '44/random,{"message":"Invalid namespace"}');
    c.send('40');
    assert.match(await c.next(), /^40\{"sid"/);
    c.close();
  });

  test('leaving a namespace, and events for it afterwards close the connection', async () => {
    const c = await rawSocketIo(server.port, { nsp: '/custom' });
    await c.next(); // auth
    c.send('41/custom,');
    await sleep(50);
    assert.equal(c.isClosed, false);
    c.send('42/custom,["message",1]');
    await c.closed(1000);
  });

  test('message-back echoes every argument, in both namespaces', async () => {
    for (const nsp of ['/', '/custom']) {
      const c = await rawSocketIo(server.port, { nsp });
      const p = nsp === '/' ? '' : `${nsp},`;
      await c.next();
      c.send(`42${p}["message",1,"2",{"3":[true,null,-4.5]},"ñandú"]`);
      assert.equal(await c.next(), `42${p}["message-back",1,"2",{"3":[true,null,-4.5]},"ñandú"]`);
      c.close();
    }
  });

  test('messages of every short length, and around 64 KiB, come back whole when sent in one burst', async () => {
    // The server reads a message in pieces that start small and grow: every
    // length up to a few hundred bytes (frame-length encodings change at 126
    // and 65,536 too), back to back so that several share one read; and
    // two-byte characters, which pieces may split.
    const c = await rawSocketIo(server.port);
    await c.next();
    const lengths = [...Array(300).keys(), 65_535, 65_536, 65_537, 140_000];
    const texts = [...lengths.map((n) => 'x'.repeat(n)), 'ñ'.repeat(41), 'ñ'.repeat(40_001)];
    for (const t of texts) c.send(`42["message","${t}"]`);
    for (const t of texts) assert.equal(await c.nextData(5000), `42["message-back","${t}"]`);
    c.close();
  });

  test('a message close to maxPayload comes back whole', async () => {
    const c = await rawSocketIo(server.port);
    await c.next();
    const text = 'ñ'.repeat(450_000); // 900,000 bytes of UTF-8
    c.send(`42["message","${text}"]`);
    assert.equal(await c.nextData(5000), `42["message-back","${text}"]`);
    const bytes = Buffer.alloc(999_000, 7);
    bytes[0] = 1;
    bytes[bytes.length - 1] = 2;
    c.send('451-["message",{"_placeholder":true,"num":0}]');
    c.send(bytes);
    assert.equal(await c.nextData(), '451-["message-back",{"_placeholder":true,"num":0}]');
    assert.ok(bytes.equals(await c.next(5000)));
    c.close();
  });

  test('binary attachments come back as binary', async () => {
    const c = await rawSocketIo(server.port);
    await c.next();
    c.send('451-["message",{"_placeholder":true,"num":0},"x"]');
    c.send(Buffer.from([1, 2, 3, 0, 255]));
    assert.equal(await c.next(), '451-["message-back",{"_placeholder":true,"num":0},"x"]');
    const bin = await c.next();
    assert.ok(Buffer.isBuffer(bin));
    assert.deepEqual([...bin], [1, 2, 3, 0, 255]);
    c.close();
  });

  test('acknowledgements carry the same arguments, binary included', async () => {
    const c = await rawSocketIo(server.port, { nsp: '/custom' });
    await c.next();
    c.send('42/custom,7["message-with-ack",1,"2",{"3":[false]}]');
    assert.equal(await c.next(), '43/custom,7[1,"2",{"3":[false]}]');
    c.send('452-/custom,8["message-with-ack",{"_placeholder":true,"num":1},{"_placeholder":true,"num":0}]');
    c.send(Buffer.from('first'));
    c.send(Buffer.from('second'));
    assert.equal(await c.next(), '462-/custom,8[{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}]');
    assert.equal((await c.next()).toString(), 'second');
    assert.equal((await c.next()).toString(), 'first');
    c.close();
  });

  test('an acknowledgement is sent once, however often the handler answers', async () => {
    const c = await rawSocketIo(server.port, { nsp: '/custom' });
    await c.next();
    c.send('42/custom,9["message-with-two-acks","a"]');
    assert.equal(await c.next(), '43/custom,9["a"]');
    // The handler's second answer was due before this request was read.
    c.send('42/custom,10["message-with-ack","b"]');
    assert.equal(await c.next(), '43/custom,10["b"]');
    c.close();
  });

  test('long-polling carries binary as base64 both ways', async () => {
    const sid = await pollingHandshake();
    await post(sid, '40');
    // \x1e is Engine.IO's packet separator in a polling payload.
    // eslint-disable-next-line no-control-regex
    assert.match(await (await poll(sid)).text(), /^40\{"sid".*\x1e42\["auth",\{\}\]$/s);
    await post(sid, '451-["message",{"_placeholder":true,"num":0}]\x1ebAQID');
    assert.equal(await (await poll(sid)).text(), '451-["message-back",{"_placeholder":true,"num":0}]\x1ebAQID');
    await post(sid, '1');
  });

  test('a connection that joins no namespace is closed after the connect timeout', async () => {
    const c = await RawClient.open(`${quickWsBase}?EIO=4&transport=websocket`, { autoPong: true });
    await c.next();
    const t0 = Date.now();
    await c.closed(3000);
    const waited = Date.now() - t0;
    assert.ok(waited >= 800, `closed after ${waited} ms`);
  });
});

describe('invalid input closes only its own connection', () => {
  const big = 'x'.repeat(1_000_100);
  const cases = [
    { name: 'unknown Socket.IO packet type', send: ['4abc'] },
    { name: 'unknown Engine.IO packet type', send: ['9'] },
    { name: 'empty Engine.IO packet', send: [''] },
    { name: 'event payload that is not an array', send: ['42{}'] },
    { name: 'event without a name', send: ['42[]'] },
    { name: 'reserved event name', send: ['42["disconnect"]'] },
    { name: 'bad acknowledgement id', send: ['42abc["message-with-ack",1,2,3]'] },
    { name: 'acknowledgement without id', send: ['43[1]'] },
    { name: 'JSON cut short', send: ['42["message",'] },
    { name: 'too many attachments', send: ['4511-["message"]'] },
    { name: 'binary message nobody announced', send: [Buffer.from([1, 2])] },
    { name: 'text while attachments are expected', send: ['451-["message",{"_placeholder":true,"num":0}]', '42["message"]'] },
    { name: 'placeholder outside the attachments', send: ['451-["message",{"_placeholder":true,"num":3}]', Buffer.from([9])] },
    { name: 'connect error packet from a client', send: ['44{"message":"x"}'] },
    { name: 'second connect to a joined namespace', send: ['40'] },
    { name: 'message over maxPayload', send: [`42["message","${big}"]`] },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const bystander = await rawSocketIo(server.port);
      await bystander.next();
      const victim = await rawSocketIo(server.port);
      await victim.next();
      for (const m of c.send) victim.send(m);
      await victim.closed(2000);
      bystander.send('42["message","after"]');
      assert.equal(await bystander.nextData(), '42["message-back","after"]');
      bystander.close();
    });
  }

  test('a first packet that is not CONNECT', async () => {
    // The connect timeout is 30 s here: only the rule closes it this soon.
    const victim = await RawClient.open(`${wsBase}?EIO=4&transport=websocket`, { autoPong: true });
    await victim.next();
    victim.send('42["message",1]');
    await victim.closed(3000);
  });

  test('long-polling: a malformed payload answers 400 and ends only that session', async () => {
    const other = await pollingHandshake();
    const sid = await pollingHandshake();
    const res = await post(sid, '4ok\x1e9bad');
    assert.equal(res.status, 400);
    assert.equal((await res.json()).code, 3);
    assert.equal((await poll(sid)).status, 400);
    assert.equal((await post(other, '40')).status, 200);
    assert.match(await (await poll(other)).text(), /^40\{"sid"/);
    await post(other, '1');
  });

  test('long-polling: a body over maxPayload answers 413 and ends the session', async () => {
    // Repeated: the answer goes out while the body is still arriving, and the
    // client must read it rather than a reset connection every time.
    for (let i = 0; i < 20; i++) {
      const sid = await pollingHandshake();
      const res = await post(sid, `4${big}`);
      assert.equal(res.status, 413);
      assert.equal((await poll(sid)).status, 400);
    }
  });

  test('long-polling: binary content type is refused', async () => {
    const sid = await pollingHandshake();
    const res = await fetch(`${base}?EIO=4&transport=polling&sid=${sid}`, {
      method: 'POST',
      body: Buffer.from([1, 2, 3]),
      headers: { 'Content-Type': 'application/octet-stream' },
    });
    assert.equal(res.status, 400);
    assert.equal((await poll(sid)).status, 400);
  });
});
