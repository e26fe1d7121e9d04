// HTTP spoken by hand on a socket: several requests in a row, answers read
// back byte for byte, a reader that holds back.
import net from 'node:net';

/**
 * Writes `text` (one request or several in a row) on a new connection and
 * reads answers until `count` are whole or the server closes:
 * { answers: [{ head, body }], closed }. `hold` (async) runs before any byte
 * is read (it is given the socket), so a large answer meets a full socket.
 * `bodies: false` for answers to HEAD, which announce a length but send none.
 */
export function exchange(port, text, count, { hold, bodies = true } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    let data = Buffer.alloc(0);
    let pending = [];
    let need = 0; // bytes to have before looking again (a large body arrives in many pieces)
    const answers = [];
    const done = (closed) => {
      socket.destroy();
      resolve({ answers, closed });
    };
    socket.on('error', reject);
    socket.on('close', () => done(true));
    socket.on('data', (chunk) => {
      pending.push(chunk);
      need -= chunk.length;
      if (need > 0) return;
      data = Buffer.concat([data, ...pending]);
      pending = [];
      need = 1;
      for (;;) {
        const end = data.indexOf('\r\n\r\n');
        if (end < 0) break;
        const head = data.subarray(0, end + 4).toString('latin1');
        const length = bodies ? Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0) : 0;
        if (data.length < end + 4 + length) {
          need = end + 4 + length - data.length;
          break;
        }
        answers.push({ head, body: data.subarray(end + 4, end + 4 + length) });
        data = data.subarray(end + 4 + length);
      }
      if (answers.length >= count) done(false);
    });
    socket.once('connect', async () => {
      if (hold) socket.pause();
      socket.write(text);
      if (hold) {
        await hold(socket).catch(reject);
        socket.resume();
      }
    });
  });
}
