// The HTTP transport under unfriendly traffic: idle and slow clients do not
// keep others waiting, a body is bounded while it arrives whatever its
// framing, generated answers ignore Range, stored files arrive whole however
// slowly they are read, and URL-encoded forms are read up to the form limit.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { exchange } from '../lib/raw_http.mjs';
import { TEST_STORE, startServer } from '../lib/server.mjs';
import { waitUntil } from '../lib/wait.mjs';

// Far above anything the server needs, far below the minute the old server
// kept a request waiting behind slow clients.
const PATIENCE_MS = 60000;
const FORM_LIMIT = 1 << 20;

let srv;
let promoId;
before(async () => {
  srv = await startServer();
  const r = await srv.call('promociones.php', {
    token: srv.moderator.token,
    form: {
      titulo: 'Oferta',
      intervalo: '5',
      fijada: '0',
      modo_programacion: 'rango',
      multiples_fechas: '[]',
    },
  });
  assert.equal(r.body?.success, true, r.text);
  promoId = r.body.id;
  assert.ok(promoId, r.text);
});
after(async () => {
  await srv?.close();
});

const apiUrl = () => new URL(srv.apiBase);

function rssKiB(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

/** Settles with `value` after PATIENCE_MS unless `promise` settles first. */
function orAfterPatience(promise, value) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(value), PATIENCE_MS);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** A connection that sends a request header one line per interval and never finishes it. */
function trickle(socket, intervalMs) {
  const lines = [`GET ${apiUrl().pathname}/promociones.php HTTP/1.1\r\n`, 'Host: 127.0.0.1\r\n'];
  let n = 0;
  const timer = setInterval(() => {
    socket.write(lines[n] ?? `X-Lento-${n}: si\r\n`);
    n += 1;
  }, intervalMs);
  socket.once('close', () => clearInterval(timer));
}

describe('slow and idle clients', () => {
  test('a normal request is answered while hundreds of connections idle and some trickle header bytes', async () => {
    const port = Number(apiUrl().port);
    const sockets = new Set();
    let pressing = true;
    let connected = 0;
    // Connections the server closes are opened again: the pressure stays on
    // until the answer comes.
    const open = (slow) => {
      if (!pressing) return;
      const s = net.connect(port, '127.0.0.1');
      sockets.add(s);
      s.on('error', () => {});
      s.once('connect', () => {
        connected += 1;
        if (slow) trickle(s, 1000);
      });
      s.once('close', () => {
        sockets.delete(s);
        open(slow);
      });
    };
    for (let i = 0; i < 300; i++) open(false);
    for (let i = 0; i < 20; i++) open(true);
    try {
      await waitUntil(() => connected >= 320, { timeoutMs: 20000, what: '320 connections' });
      const answer = fetch(`${srv.apiBase}/promociones.php`).then(async (r) => ({ status: r.status, body: await r.json() }));
      const got = await orAfterPatience(answer, null);
      assert.ok(got, `no answer within ${PATIENCE_MS} ms`);
      assert.equal(got.status, 200);
      assert.ok(got.body.promociones.some((p) => p.id === promoId));
    } finally {
      pressing = false;
      for (const s of sockets) s.destroy();
    }
  });

  test('connections that never complete a request header are closed by the server', async () => {
    const port = Number(apiUrl().port);
    const cases = [
      ['silent', null],
      ['trickling a line a second', 1000],
    ];
    const outcomes = await Promise.all(
      cases.map(async ([label, interval]) => {
        const s = net.connect(port, '127.0.0.1');
        s.on('error', () => {});
        await once(s, 'connect');
        if (interval) trickle(s, interval);
        const closed = await orAfterPatience(
          once(s, 'close').then(() => true),
          false
        );
        s.destroy();
        return [label, closed];
      })
    );
    for (const [label, closed] of outcomes) assert.ok(closed, `${label}: still open after ${PATIENCE_MS} ms`);
  });
});

/** POSTs `total` bytes with chunked framing, stopping once an answer arrives. */
async function postChunked(path, total) {
  const url = apiUrl();
  const req = http.request({ host: '127.0.0.1', port: url.port, path, method: 'POST', headers: { 'Content-Type': 'application/json' } });
  let sent = 0;
  let answered = null;
  const response = new Promise((resolve, reject) => {
    req.on('response', (res) => {
      answered = sent;
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => {
        text += d;
      });
      res.on('end', () => resolve({ status: res.statusCode, text, sentWhenAnswered: answered }));
      res.on('error', reject);
    });
    req.on('error', (e) => {
      if (answered === null) reject(e);
    });
  });
  // Paced (at most 128 KiB per 5 ms), so the whole body takes seconds to send
  // and an answer that comes early is seen early, however loaded the machine.
  const chunk = Buffer.alloc(128 * 1024, 0x20);
  while (sent < total && answered === null && !req.destroyed) {
    sent += chunk.length;
    if (!req.write(chunk)) await Promise.race([once(req, 'drain'), once(req, 'close'), response]);
    await new Promise((r) => setTimeout(r, 5));
  }
  if (answered === null) req.end();
  const result = await response;
  req.destroy();
  return result;
}

test("a chunked body over its script's limit is refused while it arrives, and the server does not hold it", async () => {
  const pid = srv.proc.pid;
  const start = rssKiB(pid);
  let peak = start;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rssKiB(pid));
  }, 20);
  const total = 64 << 20;
  let results;
  try {
    results = await Promise.all(Array.from({ length: 4 }, () => postChunked(`${apiUrl().pathname}/login.php`, total)));
  } finally {
    clearInterval(sampler);
  }
  peak = Math.max(peak, rssKiB(pid));
  for (const r of results) {
    assert.equal(r.status, 413, r.text);
    assert.match(JSON.parse(r.text).message, /demasiado grande/);
    assert.ok(r.sentWhenAnswered < total, `refused only after the whole body (${r.sentWhenAnswered} bytes)`);
  }
  assert.ok(peak - start < 32 * 1024, `the server grew by ${((peak - start) / 1024).toFixed(0)} MiB`);
  assert.equal((await srv.call('promociones.php')).status, 200);
});

// Larger than what the kernel buffers on both ends of a loopback connection,
// so that the server meets a full socket while the client holds back.
test(
  'a stored file arrives whole to clients that read late, in a row, and HEAD gets its length only',
  { skip: TEST_STORE === 'postgresql' && 'files live in the database there', timeout: 2 * PATIENCE_MS },
  async () => {
    const name = `${'0123456789abcdef'.repeat(2)}.jpg`;
    const bytes = Buffer.alloc(24 << 20);
    for (let i = 0; i < bytes.length; i += 4) bytes.writeUInt32LE((i * 2654435761) >>> 0, i);
    const dir = path.join(srv.dataDir, 'site', 'uploads', 'promociones');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name), bytes);
    try {
      const target = `${new URL(srv.siteRoot).pathname}/uploads/promociones/${name}`;
      const get = `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;
      const { answers } = await exchange(srv.port, get + get, 2, {
        // Until the client's own buffer is full and it stops taking bytes.
        hold: (socket) =>
          waitUntil(() => socket.readableLength >= socket.readableHighWaterMark, { timeoutMs: PATIENCE_MS, what: 'the first bytes' }),
      });
      assert.equal(answers.length, 2);
      for (const a of answers) {
        assert.match(a.head, /^HTTP\/1\.1 200 /);
        assert.match(a.head, /\r\nContent-Type: image\/jpeg\r\n/);
        assert.match(a.head, /\r\nCache-Control: public, max-age=31536000, immutable\r\n/);
        assert.ok(a.body.equals(bytes), 'the body is the stored file');
      }
      const head = await exchange(srv.port, `HEAD ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n${get}`, 2, { bodies: false });
      assert.match(head.answers[0].head, new RegExp(`\r\nContent-Length: ${bytes.length}\r\n`));
      // Right after the header lines comes the next answer, not a body.
      assert.match(head.answers[1].head, /^HTTP\/1\.1 200 /);
    } finally {
      fs.rmSync(path.join(dir, name), { force: true });
    }
  }
);

test('a Range header gets the whole generated answer with 200', async () => {
  const urls = [`${srv.apiBase}/promociones.php`, `${srv.apiBase}/promociones.php?id=${promoId}`, `${srv.siteRoot}/manual/`];
  for (const url of urls) {
    const whole = await (await fetch(url)).text();
    assert.ok(whole.length > 100, url);
    for (const range of ['bytes=0-49', 'bytes=10-', 'bytes=-20']) {
      const res = await fetch(url, { headers: { Range: range } });
      assert.equal(res.status, 200, `${url} ${range}`);
      assert.equal(await res.text(), whole, `${url} ${range}`);
    }
  }
});

test('the promotion list reads its query the same on every path through the server', async () => {
  const get = async (query) => {
    const res = await fetch(`${srv.apiBase}/promociones.php${query}`, { headers: { Origin: 'http://127.0.0.1:9' } });
    const body = await res.json();
    const headers = Object.fromEntries(
      [
        'content-type',
        'cache-control',
        'access-control-allow-origin',
        'access-control-allow-headers',
        'x-content-type-options',
        'keep-alive',
      ].map((h) => [h, res.headers.get(h)])
    );
    return { status: res.status, ids: body.promociones.map((p) => p.id), headers };
  };
  const second = await srv.call('promociones.php', {
    token: srv.moderator.token,
    form: {
      titulo: 'Segunda',
      intervalo: '5',
      fijada: '0',
      modo_programacion: 'rango',
      multiples_fechas: '[]',
    },
  });
  const both = (await get('')).ids;
  assert.equal(both.length, 2);
  // The page's cache-busting query is answered from memory; an escaped one
  // goes through the general path: both must be the same answer.
  const fast = await get('?_t=1765700000000');
  const general = await get('?_t=%31');
  assert.deepEqual(fast, general);
  assert.deepEqual(fast.ids, both);
  const cases = [
    [`?id=${promoId}`, [promoId]],
    [`?_t=1&id=${second.body.id}`, [second.body.id]],
    [`?i%64=${promoId}`, [promoId]],
    ['?idx=3&_t=2', both],
    ['?', both],
  ];
  for (const [query, ids] of cases) assert.deepEqual((await get(query)).ids, ids, query);
  const removed = await srv.call('delete_promocion.php', { token: srv.moderator.token, form: { id: String(second.body.id) } });
  assert.equal(removed.body?.success, true, removed.text);
});

describe('URL-encoded forms', () => {
  /** A report as a form of exactly `size` bytes, padded with a field no script reads. */
  function reportForm(size) {
    const head =
      new URLSearchParams({ promocion_id: String(promoId), motivo: 'Otro', motivo_otro: 'Texto de prueba' }).toString() + '&relleno=';
    return head + 'a'.repeat(size - head.length);
  }
  const cases = [
    ['100 KiB', 100 * 1024, 200],
    ['exactly the form limit', FORM_LIMIT, 200],
    ['one byte over the form limit', FORM_LIMIT + 1, 413],
  ];
  for (const [label, size, status] of cases) {
    test(`a form of ${label}: ${status}`, async () => {
      const body = reportForm(size);
      assert.equal(Buffer.byteLength(body), size);
      const res = await fetch(`${srv.apiBase}/reportar.php`, {
        method: 'POST',
        body,
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      });
      const json = await res.json();
      assert.equal(res.status, status, JSON.stringify(json));
      assert.equal(json.success, status === 200);
      if (status === 200) assert.ok(json.id > 0);
    });
  }
});
