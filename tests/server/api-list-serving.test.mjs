// How the promotion list every widget polls is sent: revalidated by its
// entity tag (304, no body, while nothing changed), compressed ahead of time
// in the codings the client accepts, and logged off the request path without
// losing a line when the server is stopped.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';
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
