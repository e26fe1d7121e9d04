// How the promotion list every widget polls is sent: revalidated by its
// entity tag (304, no body, while nothing changed), compressed ahead of time
// in the codings the client accepts, sent as prepared once per version and
// kind of request (the same bytes as any other answer), and logged off the
// request path without losing a line when the server is stopped.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';
import { exchange } from '../lib/raw_http.mjs';
import { startServer } from '../lib/server.mjs';
import { waitUntil } from '../lib/wait.mjs';

const PATIENCE_MS = 60000;

let srv;
const listPath = () => `${new URL(srv.apiBase).pathname}/promociones.php`;

async function addPromotion(titulo) {
  const r = await srv.call('promociones.php', {
    token: srv.moderator.token,
    form: {
      titulo,
      mensaje: 'Válido en todas las sucursales «hoy».',
      intervalo: '5',
      fijada: '0',
      modo_programacion: 'rango',
      multiples_fechas: '[]',
    },
  });
  assert.equal(r.body?.success, true, r.text);
}

/** GETs the list with node:http (which decodes nothing): { status, headers, body: Buffer }. */
function getList(headers = {}, { query = '', agent, server = srv } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: server.port, path: `${listPath()}${query}`, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
  });
}

function refusesConnections(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(false);
    });
    socket.on('error', () => resolve(true));
  });
}

const decoders = { '': (b) => b, gzip: zlib.gunzipSync, br: zlib.brotliDecompressSync };

before(async () => {
  srv = await startServer();
  for (const t of ['Oferta de verano', 'Descuento <b>especial</b> en ñandú']) await addPromotion(t);
});
after(async () => {
  await srv?.close();
});

describe('codings of the list', () => {
  const cases = [
    { accept: undefined, coding: '' },
    { accept: 'identity', coding: '' },
    { accept: 'gzip', coding: 'gzip' },
    { accept: 'gzip, deflate, br', coding: 'br' }, // WebKitGTK (libsoup) and WebView2 send this
    { accept: 'GZIP;q=0.5', coding: 'gzip' },
    { accept: 'br;q=0, gzip', coding: 'gzip' },
    { accept: 'gzip;q=0', coding: '' },
    { accept: 'br;q=0.0, gzip;q=0', coding: '' },
    { accept: '*', coding: 'gzip' },
    { accept: 'gzip;q=0, *', coding: '' },
    { accept: 'deflate', coding: '' },
  ];
  for (const { accept, coding } of cases) {
    test(`Accept-Encoding ${JSON.stringify(accept)} gets ${coding || 'the plain text'}, decoding to the same bytes`, async () => {
      const plain = await getList();
      assert.equal(plain.status, 200);
      assert.equal(plain.headers['content-encoding'], undefined);
      assert.equal(JSON.parse(plain.body.toString('utf8')).success, true);
      const r = await getList(accept === undefined ? {} : { 'Accept-Encoding': accept });
      assert.equal(r.status, 200);
      assert.equal(r.headers['content-encoding'], coding || undefined);
      assert.match(r.headers.vary || '', /Accept-Encoding/);
      assert.equal(Number(r.headers['content-length']), r.body.length);
      assert.ok(decoders[coding](r.body).equals(plain.body), 'decoded list differs from the plain one');
      if (coding) assert.ok(r.body.length < plain.body.length);
    });
  }

  // A query with escapes is answered on a worker rather than on the event
  // loop, by the same one answer: the same bytes, codings and tags.
  test('every way of asking for the list gets the same answer', async () => {
    const inline = await getList({ 'Accept-Encoding': 'br' });
    for (const query of ['?%5Ft=1', '?_t=%31', '']) {
      const plain = await getList({}, { query });
      assert.equal(plain.status, 200, query);
      assert.ok(decoders.br(inline.body).equals(plain.body), query);
      const r = await getList({ 'Accept-Encoding': 'br' }, { query });
      assert.equal(r.headers['content-encoding'], 'br', query);
      assert.equal(r.headers.etag, inline.headers.etag, query);
      assert.ok(r.body.equals(inline.body), query);
      const unchanged = await getList({ 'Accept-Encoding': 'br', 'If-None-Match': inline.headers.etag }, { query });
      assert.equal(unchanged.status, 304, query);
      assert.equal(unchanged.body.length, 0, query);
    }
  });
});

describe('entity tag of the list', () => {
  test('a strong tag per coding, 304 without a body while the list is unchanged, a new tag after a change', async () => {
    const first = await getList();
    const tag = first.headers.etag;
    assert.match(tag, /^"[^"]+"$/, 'a strong, quoted entity tag');
    // Kept by the browser, but asked again each time with that tag.
    assert.equal(first.headers['cache-control'], 'no-cache');
    const gz = await getList({ 'Accept-Encoding': 'gzip' });
    const br = await getList({ 'Accept-Encoding': 'br' });
    assert.equal(new Set([tag, gz.headers.etag, br.headers.etag]).size, 3, 'each coding has its own tag');

    for (const inm of [tag, `W/${tag}`, `"otra", ${tag}`, '*', gz.headers.etag]) {
      const r = await getList({ 'If-None-Match': inm });
      assert.equal(r.status, 304, `If-None-Match: ${inm}`);
      assert.equal(r.body.length, 0);
      assert.equal(r.headers.etag, tag);
    }
    const r = await getList({ 'If-None-Match': br.headers.etag, 'Accept-Encoding': 'br' });
    assert.equal(r.status, 304);
    assert.equal(r.headers.etag, br.headers.etag);

    const other = await getList({ 'If-None-Match': '"otra"' });
    assert.equal(other.status, 200);
    assert.ok(other.body.equals(first.body));

    await addPromotion('Nueva oferta');
    const changed = await getList({ 'If-None-Match': tag });
    assert.equal(changed.status, 200, 'a changed list is sent again');
    assert.notEqual(changed.headers.etag, tag);
    assert.ok(JSON.parse(changed.body.toString('utf8')).promociones.some((p) => p.titulo === 'Nueva oferta'));
    const again = await getList({ 'If-None-Match': changed.headers.etag });
    assert.equal(again.status, 304);
  });
});

describe('prepared answers of the list', () => {
  const origin = 'https://intranet.example';
  let own;
  const path = () => `${new URL(own.apiBase).pathname}/promociones.php`;
  const request = (query, { version = '1.1', headers = '' } = {}) =>
    `GET ${path()}${query} HTTP/${version}\r\nHost: 127.0.0.1\r\n${headers}\r\n`;
  const listLines = () => own.logs.filter((l) => l && l.path === path());

  before(async () => {
    // One event loop: the second request of a kind surely finds the answer
    // the first one prepared.
    own = await startServer({ exitPassword: null, env: { ORBIA_EVENT_LOOPS: '1', ORBIA_CORS_ORIGINS: origin } });
  });
  after(async () => {
    await own?.close();
  });

  // Each kind of request, asked the way the list is answered from memory
  // (plain, with the page's cache-busting `_t`, naming a device) and with
  // an escape that only the general path reads: the same bytes, header
  // lines and body alike, before and after a change large enough for the
  // body to be sent from a file.
  test('every kind of request gets the bytes the general path sends, before and after a change', { timeout: 4 * PATIENCE_MS }, async () => {
    for (const size of ['small', 'large']) {
      if (size === 'large') {
        for (let i = 0; i < 40; i++) {
          const r = await own.call('promociones.php', {
            token: own.moderator.token,
            form: { titulo: `Oferta ${i} «${'ñ'.repeat(200)}»`, mensaje: 'Texto largo. '.repeat(40), intervalo: '5' },
          });
          assert.equal(r.body?.success, true, r.text);
        }
      }
      // A workstation's list gets its compressed forms a moment after the
      // first request for its set: both paths are compared once they exist.
      for (const coding of ['gzip', 'br']) {
        await waitUntil(
          async () =>
            (
              await exchange(own.port, request('?device_id=PC-7', { headers: `Accept-Encoding: ${coding}\r\n` }), 1)
            ).answers[0].head.includes(`\r\nContent-Encoding: ${coding}\r\n`),
          { timeoutMs: PATIENCE_MS, what: `the workstation's list in ${coding}` }
        );
      }
      const first = await exchange(own.port, request(''), 1);
      const tag = /\r\nETag: ([^\r]+)/.exec(first.answers[0].head)[1];
      if (size === 'large') assert.ok(first.answers[0].body.length > 32 * 1024, 'the list is large enough for a file');
      const kinds = [
        { name: 'plain' },
        { name: 'gzip', headers: 'Accept-Encoding: gzip\r\n' },
        { name: 'brotli', headers: 'Accept-Encoding: br\r\n' },
        { name: 'as the widget asks', headers: `Accept-Encoding: gzip, deflate, br\r\nOrigin: ${origin}\r\n` },
        { name: 'an origin not allowed', headers: 'Origin: https://otro.example\r\n' },
        { name: 'revalidation', headers: `If-None-Match: ${tag}\r\n`, status: 304 },
        { name: 'revalidation of another version', headers: 'If-None-Match: "otra"\r\n' },
        { name: 'closing', headers: 'Connection: close\r\n', closes: true },
        { name: 'HTTP/1.0', version: '1.0', closes: true },
        { name: 'HTTP/1.0 kept alive', version: '1.0', headers: 'Connection: keep-alive\r\n' },
      ];
      for (const kind of kinds) {
        const what = `${size} list, ${kind.name}`;
        for (const [prepared, general] of [
          ['', '?_t=%31'],
          ['?_t=1', '?_t=%31'],
          ['?device_id=PC-7', '?device_id=PC%2D7'],
        ]) {
          const expected = (await exchange(own.port, request(general, kind), 1)).answers[0];
          assert.equal(Number(expected.head.split(' ')[1]), kind.status ?? 200, what);
          for (let round = 0; round < 3; round++) {
            const got = await exchange(own.port, request(prepared, kind), 1);
            assert.equal(got.answers.length, 1, what);
            assert.equal(got.answers[0].head, expected.head, `${what}: header lines of ${prepared || 'the bare path'}`);
            assert.ok(got.answers[0].body.equals(expected.body), `${what}: body of ${prepared || 'the bare path'}`);
            if (kind.closes) {
              const ended = await exchange(own.port, request(prepared, kind) + request(prepared, kind), 2);
              assert.equal(ended.answers.length, 1, `${what}: one answer, then the connection closes`);
              assert.equal(ended.closed, true, what);
            }
          }
        }
      }
    }
  });

  test('the access log line of a prepared answer is written as any other', async () => {
    // Lines reach the log a moment after their answers: each request is
    // followed by one to a path of its own, whose line comes after its own.
    let marks = 0;
    const lineAfter = async (query) => {
      await exchange(own.port, request(query, { headers: 'Accept-Encoding: br\r\n' }), 1);
      const mark = `/marca-${++marks}`;
      await exchange(own.port, `GET ${mark} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`, 1);
      const at = await waitUntil(() => own.logs.findIndex((l) => l?.path === mark) + 1, { timeoutMs: PATIENCE_MS, what: 'the log line' });
      return own.logs.slice(0, at).findLast((l) => l?.path === path());
    };
    const general = await lineAfter('?_t=%31');
    await lineAfter('');
    const prepared = await lineAfter('');
    assert.deepEqual(Object.keys(prepared), Object.keys(general));
    for (const key of Object.keys(general)) {
      if (key !== 'ts' && key !== 'ms') assert.equal(prepared[key], general[key], key);
    }
    assert.equal(typeof prepared.ms, 'number');
    assert.match(prepared.ts, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  // Many large answers asked in a row while nothing is read fill the
  // socket: the server must go on where the kernel stopped taking bytes.
  test('answers asked in a row on a connection that reads late arrive whole and in order', { timeout: 2 * PATIENCE_MS }, async () => {
    const expected = (await exchange(own.port, request('?_t=%31'), 1)).answers[0];
    const gz = (await exchange(own.port, request('?_t=%31', { headers: 'Accept-Encoding: gzip\r\n' }), 1)).answers[0];
    const count = 120;
    let text = '';
    for (let i = 0; i < count; i++) text += request(`?_t=${i}`, i % 3 ? {} : { headers: 'Accept-Encoding: gzip\r\n' });
    const before = listLines().length;
    const { answers } = await exchange(own.port, text, count, {
      hold: () => waitUntil(() => listLines().length > before, { timeoutMs: PATIENCE_MS, what: 'the first answer sent' }),
    });
    assert.equal(answers.length, count);
    answers.forEach((a, i) => {
      const want = i % 3 ? expected : gz;
      assert.equal(a.head, want.head, `answer ${i}`);
      assert.ok(a.body.equals(want.body), `answer ${i}`);
    });
  });
});

describe('access log at a stop', () => {
  // A server that wrote its log on the request path would stall here, so
  // the test has its own limit.
  test('requests are answered while stderr is not read, and every line is written at a SIGTERM', { timeout: 3 * PATIENCE_MS }, async () => {
    const own = await startServer({ users: false, exitPassword: null });
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    try {
      const { etag } = (await getList({}, { agent, server: own })).headers;
      // Nobody reads stderr for a while: the pipe fills and the lines wait
      // in the server's queue, as they do behind a slow log collector.
      own.proc.stderr.pause();
      const sent = 2000; // far more log text than a pipe holds
      for (let i = 0; i < sent; i++) {
        assert.equal((await getList({ 'If-None-Match': etag }, { agent, server: own })).status, 304);
      }
      own.proc.kill('SIGTERM');
      // Reading resumes only once the server has stopped taking connections,
      // so lines still queued then are written only if the exit waits for them.
      await waitUntil(() => refusesConnections(own.port), { timeoutMs: PATIENCE_MS, what: 'the server to stop listening' });
      own.proc.stderr.resume();
      const { code } = await own.exited;
      assert.equal(code, 0);
      const answered = () => own.logs.filter((l) => l && l.path === listPath() && l.status === 304);
      await waitUntil(() => answered().length >= sent, { timeoutMs: PATIENCE_MS, what: 'every request in the log' });
      assert.equal(answered().length, sent);
      assert.ok(
        own.logs.some((l) => l && l.event === 'stopped'),
        'the last line of a stop is there too'
      );
    } finally {
      agent.destroy();
      await own.close();
    }
  });
});
