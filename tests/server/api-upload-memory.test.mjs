// A batch of phone-sized pictures uploaded one after another: the server's
// peak memory after twenty uploads stays where it was after four, instead
// of growing with every handler thread the batch reaches. (VmHWM, the
// process's peak resident size, read from /proc.)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startServer } from '../lib/server.mjs';
import { photoJpeg } from './fixtures.mjs';

const MiB = 1024 * 1024;
const peak = (pid) => Number(/^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

let srv;
let pictures;
before(async () => {
  // Made before the server starts: ImageMagick blocks this process for
  // seconds, which would outlast the keep-alive of an open connection.
  pictures = [photoJpeg(4032, 3024), photoJpeg(4000, 3000)];
  srv = await startServer();
});
after(async () => { await srv?.close(); });

test('twenty 12 MP uploads in a row do not raise the peak memory past that of the first four', async () => {
  const upload = async (i) => {
    const r = await srv.call('promociones.php', { token: srv.moderator.token,
      form: { titulo: `Foto ${i}`, imagen: { data: pictures[i % 2], type: 'image/jpeg', name: `foto_${i}.jpg` } } });
    assert.equal(r.body?.success, true, r.text);
  };
  for (let i = 0; i < 4; i += 1) await upload(i);
  const early = peak(srv.proc.pid);
  for (let i = 4; i < 20; i += 1) await upload(i);
  const late = peak(srv.proc.pid);
  // One decoded picture is 35 MiB; a server keeping one per handler thread
  // grew by well over 100 MiB here.
  assert.ok(late - early < 40 * MiB, `peak after 4: ${(early / MiB).toFixed(0)} MiB, after 20: ${(late / MiB).toFixed(0)} MiB`);
  assert.equal((await srv.call('promociones.php')).body.promociones.length, 20);
});
