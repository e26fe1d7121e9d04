// How the server reads a request's length off the wire. Where a proxy in
// front could read it differently (a transfer coding it does not end with
// chunked, both a transfer coding and a length, a length that is not one
// number), the body must never be run as a request of its own: the answer is
// one refusal and the connection closes. Raw sockets, since HTTP clients
// refuse to send most of these.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { startServer } from '../lib/server.mjs';

const PATIENCE_MS = 30000;

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

/** Writes `bytes` on a new connection and reads until the server ends it. Resolves { statuses, text, closed }. */
function exchange(bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(srv.port, '127.0.0.1');
    let text = '';
    const done = (closed) => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ statuses: [...text.matchAll(/HTTP\/1\.[01] (\d{3}) /g)].map((m) => Number(m[1])), text, closed });
    };
    const timer = setTimeout(() => done(false), PATIENCE_MS);
    socket.setEncoding('latin1');
    socket.on('data', (d) => {
      text += d;
    });
    socket.on('end', () => done(true));
    socket.on('error', (e) => (text ? done(true) : reject(e)));
    socket.write(bytes);
  });
}

const api = () => new URL(srv.apiBase).pathname;
// What a front end that reads the framing another way would take as the next request.
const smuggled = () => `GET ${api()}/promociones.php?contrabando=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`;
const post = (headers, body, version = '1.1') =>
  `POST ${api()}/logout.php HTTP/${version}\r\nHost: 127.0.0.1\r\n${headers.map((h) => `${h}\r\n`).join('')}\r\n${body}`;
const chunk = (s) => `${s.length.toString(16)}\r\n${s}\r\n0\r\n\r\n`;

const refused = [
  ['a transfer coding other than chunked', ['Transfer-Encoding: gzip'], 400],
  ['a look-alike of chunked', ['Transfer-Encoding: xchunked'], 400],
  ['chunked, then another coding', ['Transfer-Encoding: chunked, gzip'], 400],
  ['identity', ['Transfer-Encoding: identity'], 400],
  ['chunked and another coding on two lines', ['Transfer-Encoding: chunked', 'Transfer-Encoding: gzip'], 400],
  ['chunked twice', ['Transfer-Encoding: chunked, chunked'], 400],
  ['an empty transfer coding', ['Transfer-Encoding: '], 400],
  ['a coding this server does not decode, then chunked', ['Transfer-Encoding: gzip, chunked'], 501],
  ['chunked beside a length', ['Transfer-Encoding: chunked', 'Content-Length: 5'], 400],
  ['a length beside chunked', ['Content-Length: 5', 'Transfer-Encoding: chunked'], 400],
  ['two different lengths', ['Content-Length: 2', 'Content-Length: 5'], 400],
  ['a list of lengths', ['Content-Length: 2, 5'], 400],
  ['a length that is not a number', ['Content-Length: dos'], 400],
  ['a signed length', ['Content-Length: +2'], 400],
  ['a negative length', ['Content-Length: -1'], 400],
  ['a hexadecimal length', ['Content-Length: 0x2'], 400],
];

for (const [label, headers, status] of refused) {
  test(`${label}: ${status}, and the connection closes`, async () => {
    const body = headers.some((h) => /chunked/i.test(h)) ? `${chunk('{}')}${smuggled()}` : `{}${smuggled()}`;
    const r = await exchange(post(headers, body));
    assert.deepEqual(r.statuses, [status], r.text);
    assert.match(r.text, /^Connection: close\r$/im);
    assert.ok(r.closed, 'the server keeps the connection open');
    assert.match(r.text, /"success":false/);
  });
}

test('a transfer coding in HTTP/1.0 is refused', async () => {
  const r = await exchange(post(['Transfer-Encoding: chunked'], `${chunk('{}')}${smuggled()}`, '1.0'));
  assert.deepEqual(r.statuses, [400], r.text);
  assert.ok(r.closed);
});

// The same connection goes on after a request framed one clear way; the
// detector above would see both answers.
const kept = [
  ['chunked', ['Transfer-Encoding: chunked'], chunk('{}')],
  ['chunked in capitals, with blanks', ['Transfer-Encoding:  CHUNKED '], chunk('{}')],
  ['a length', ['Content-Length: 2'], '{}'],
  ['the same length twice', ['Content-Length: 2', 'Content-Length: 2'], '{}'],
];
for (const [label, headers, body] of kept) {
  test(`${label}: the next request on the connection is answered too`, async () => {
    const last = `GET ${api()}/promociones.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`;
    const r = await exchange(post(headers, body) + last);
    assert.deepEqual(r.statuses, [200, 200], r.text);
    assert.ok(r.closed);
  });
}
