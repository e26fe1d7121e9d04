// One process of benchmark workstations (forked by receipts.mjs): COUNT raw
// Engine.IO/Socket.IO connections over `ws`, each registered as a device.
// With `report`, each one that receives an alert carrying an id reports it
// as displayed, as the page does. On {measure: marker} it answers when the last of its
// clients received the alert with that marker.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(path.join(root, 'web', 'package.json'));
const WebSocket = require('ws');

const [port, count, prefix] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];
const report = process.argv[5] === 'report';
let marker = null;
let got = 0;

function client(i) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket`, { perMessageDeflate: false });
    ws.on('message', (data) => {
      const m = data.toString();
      if (m === '2') {
        ws.send('3');
        return;
      }
      if (m[0] === '0') {
        ws.send('40');
        return;
      }
      if (m.startsWith('40')) {
        ws.send(`421${JSON.stringify(['registrar_dispositivo', { device_id: `${prefix}-${i}`, device_name: 'bench', user_code: null }])}`);
        return;
      }
      if (m.startsWith('431')) {
        resolve(ws);
        return;
      }
      if (marker && m.startsWith('42["nuevo_mensaje_global"') && m.includes(marker)) {
        const alert = JSON.parse(m.slice(2))[1];
        if (report && alert.id) ws.send(`42${JSON.stringify(['recibo_mensaje', { tipo: 'alerta', id: alert.id, estado: 'mostrado' }])}`);
        if (++got === count) process.send({ done: true, last: process.hrtime.bigint().toString() });
      }
    });
    ws.on('error', reject);
  });
}

const clients = [];
for (let i = 0; i < count; i += 100) {
  const n = Math.min(100, count - i);
  clients.push(...(await Promise.all(Array.from({ length: n }, (_, k) => client(i + k)))));
}
process.send({ ready: true });
process.on('message', (msg) => {
  if (msg.measure) {
    marker = msg.measure;
    got = 0;
  } else if (msg.stop) {
    for (const ws of clients) ws.terminate();
    process.exit(0);
  }
});
