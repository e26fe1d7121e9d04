// One process of benchmark clients (forked by broadcast.mjs). Holds COUNT
// Socket.IO connections, as raw Engine.IO/Socket.IO over `ws` (light, so the
// measurement is the server's) or through socket.io-client 4.7.2. On
// {measure: marker} it reports the monotonic time at which the last of its
// clients received the alert carrying that marker.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(path.join(root, 'web', 'package.json'));

const [port, count, kind] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4] || 'raw'];
let marker = null;
let got = 0;
let last = 0n;

function arrived(text) {
  if (marker && text.includes(marker)) {
    last = process.hrtime.bigint();
    if (++got === count) process.send({ done: true, got, last: last.toString() });
  }
}

function rawClient() {
  const WebSocket = require('ws');
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket`, { perMessageDeflate: false });
    ws.on('message', (data) => {
      const m = data.toString();
      if (m === '2') ws.send('3');
      else if (m[0] === '0') ws.send('40');
      else if (m.startsWith('40')) resolve(ws);
      else arrived(m);
    });
    ws.on('error', reject);
  });
}

function ioClient() {
  const { io } = require('socket.io-client');
  return new Promise((resolve, reject) => {
    const s = io(`http://127.0.0.1:${port}`, { transports: ['websocket'], upgrade: false, forceNew: true, reconnection: false });
    s.on('nuevo_mensaje_global', (a) => arrived(a.mensaje));
    s.once('connect', () => resolve(s));
    s.once('connect_error', reject);
  });
}

const clients = [];
const make = kind === 'socketio' ? ioClient : rawClient;
for (let i = 0; i < count; i += 200) {
  const n = Math.min(200, count - i);
  clients.push(...(await Promise.all(Array.from({ length: n }, make))));
}
process.send({ ready: true });
process.on('message', (msg) => {
  if (msg.measure) {
    marker = msg.measure;
    got = 0;
  } else if (msg.quit) {
    for (const c of clients) c.terminate ? c.terminate() : c.close();
    process.exit(0);
  }
});
