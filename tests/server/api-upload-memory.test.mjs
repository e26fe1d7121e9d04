// What uploads cost the server's memory (read from /proc/PID/status of the
// real process): a batch of phone-sized pictures does not raise the peak past
// that of the first few; bodies the caller may not send are refused before
// they are read; an administrator's large release goes through a file, not
// through memory.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { minisignKey, photoJpeg, tempDir } from './fixtures.mjs';

const MiB = 1024 * 1024;
const status = (pid, field) =>
  Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
const mib = (n) => `${(n / MiB).toFixed(0)} MiB`;

/** Sends a multipart POST whose file part is `fileBytes` long (zeros, or the bytes of `filePath`), written as
 *  the socket takes it, and stops writing once the answer comes. `chunked`: no declared length. Resolves
 *  { status, body, headers }. */
function upload(srv, script, { token, fields = {}, fileBytes = 0, filePath, chunked = false } = {}) {
  const boundary = `----orbia${crypto.randomBytes(8).toString('hex')}`;
  let head = '';
  for (const [k, v] of Object.entries(fields)) head += `--${boundary}\r\nContent-Disposition: form-data; name="${k}"\r\n\r\n${v}\r\n`;
  head +=
    `--${boundary}\r\nContent-Disposition: form-data; name="${filePath ? 'zip' : 'imagen'}"; ` +
    `filename="x.bin"\r\nContent-Type: application/octet-stream\r\n\r\n`;
  const tail = `\r\n--${boundary}--\r\n`;
  const size = filePath ? fs.statSync(filePath).size : fileBytes;
  const url = new URL(`${srv.apiBase}/${script}`);
  const headers = { 'Content-Type': `multipart/form-data; boundary=${boundary}` };
  if (!chunked) headers['Content-Length'] = Buffer.byteLength(head) + size + Buffer.byteLength(tail);
  if (token) headers.Authorization = `Bearer ${token}`;
  return new Promise((resolve, reject) => {
    let answered = false;
    const req = http.request(url, { method: 'POST', headers, agent: false }, (res) => {
      answered = true;
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let body = null;
        try {
          body = JSON.parse(text);
        } catch {
          /* not JSON */
        }
        resolve({ status: res.statusCode, body, text, headers: res.headers });
      });
    });
    // A refused upload is cut off once its answer is read: errors writing the
    // rest are expected then.
    req.on('error', (e) => {
      if (!answered) reject(e);
    });
    const zeros = Buffer.alloc(MiB);
    const file = filePath ? fs.openSync(filePath, 'r') : null;
    let sent = 0;
    const pump = () => {
      while (!answered && sent < size) {
        const n = Math.min(MiB, size - sent);
        let chunk = zeros.subarray(0, n);
        if (file !== null) {
          chunk = Buffer.alloc(n);
          fs.readSync(file, chunk, 0, n, sent);
        }
        sent += n;
        if (!req.write(chunk)) return req.once('drain', pump);
      }
      if (file !== null) fs.closeSync(file);
      if (!answered) req.end(tail);
    };
    req.write(head);
    pump();
  });
}

describe('phone pictures', () => {
  let srv;
  let pictures;
  before(async () => {
    // Made before the server starts: ImageMagick blocks this process for
    // seconds, which would outlast the keep-alive of an open connection.
    pictures = [photoJpeg(4032, 3024), photoJpeg(4000, 3000)];
    srv = await startServer();
  });
  after(async () => {
    await srv?.close();
  });

  test('twenty 12 MP uploads in a row do not raise the peak memory past that of the first four', async () => {
    const send = async (i) => {
      const r = await srv.call('promociones.php', {
        token: srv.moderator.token,
        form: { titulo: `Foto ${i}`, imagen: { data: pictures[i % 2], type: 'image/jpeg', name: `foto_${i}.jpg` } },
      });
      assert.equal(r.body?.success, true, r.text);
    };
    for (let i = 0; i < 4; i += 1) await send(i);
    const early = status(srv.proc.pid, 'VmHWM');
    for (let i = 4; i < 20; i += 1) await send(i);
    const late = status(srv.proc.pid, 'VmHWM');
    // One decoded picture is 35 MiB; a server keeping one per handler thread
    // grew by well over 100 MiB here.
    assert.ok(late - early < 40 * MiB, `peak after 4: ${mib(early)}, after 20: ${mib(late)}`);
    assert.equal((await srv.call('promociones.php')).body.promociones.length, 20);
  });
});

describe('large bodies', () => {
  let srv;
  let key;
  let dir;
  before(async () => {
    key = minisignKey();
    dir = tempDir('orbia-big-release-');
    srv = await startServer({ env: { ORBIA_UPDATE_PUBLIC_KEY: key.publicKeyBase64() } });
  });
  after(async () => {
    await srv?.close();
    key?.dispose();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('bodies a caller may not send are refused before they are read, side by side', async (t) => {
    const before = status(srv.proc.pid, 'VmHWM');
    const release = 'actualizaciones.php?action=create';
    // Each within the script's own limit (50 MiB for a promotion, 256 MiB for a release).
    const cases = [
      { who: 'nobody', script: release, status: 401, message: 'Debes iniciar sesión para esta acción.' },
      { who: 'nobody', script: release, status: 401, message: 'Debes iniciar sesión para esta acción.' },
      { who: 'nobody', script: release, status: 401, message: 'Debes iniciar sesión para esta acción.' },
      { who: 'nobody', script: release, status: 401, message: 'Debes iniciar sesión para esta acción.' },
      {
        who: 'a stale token',
        token: 'f'.repeat(64),
        script: release,
        status: 401,
        message: 'Tu sesión no es válida o expiró. Inicia sesión de nuevo.',
      },
      {
        who: 'a moderator',
        token: srv.moderator.token,
        script: release,
        status: 403,
        message: 'Solo un administrador puede realizar esta acción.',
      },
      { who: 'nobody', script: 'promociones.php', size: 45 * MiB, status: 401, message: 'Debes iniciar sesión para esta acción.' },
      { who: 'nobody, chunked', script: release, chunked: true, status: 413, message: 'La solicitud es demasiado grande.' },
    ];
    const answers = await Promise.all(
      cases.map((c) =>
        upload(srv, c.script, { token: c.token, fileBytes: c.size ?? 200 * MiB, chunked: c.chunked, fields: { version: '9.0.0' } })
      )
    );
    const peak = status(srv.proc.pid, 'VmHWM');
    t.diagnostic(`peak resident size before: ${mib(before)}, after eight refused bodies (1.4 GiB): ${mib(peak)}`);
    // Taken in whole, these bodies cost 1.4 GiB.
    assert.ok(peak - before < 48 * MiB, `peak before: ${mib(before)}, after: ${mib(peak)}`);
    answers.forEach((r, i) => {
      const c = cases[i];
      assert.equal(r.status, c.status, `${c.who} → ${c.script}: ${r.text}`);
      assert.equal(r.body?.message, c.message, `${c.who} → ${c.script}`);
      assert.equal(r.headers.connection, 'close', 'the unread body ends the connection');
    });
    // The server still answers on a new connection.
    assert.equal((await srv.call('actualizaciones.php', { query: { action: 'list' } })).body.success, true);
  });

  test("an administrator's 200 MiB release is published through a file, not memory", async (t) => {
    // A Linux package: the program plus 200 MiB of noise, stored as it is.
    fs.copyFileSync('/bin/true', path.join(dir, 'orbia'));
    fs.chmodSync(path.join(dir, 'orbia'), 0o755);
    const noise = fs.openSync(path.join(dir, 'datos.bin'), 'w');
    for (let i = 0; i < 200; i += 1) fs.writeSync(noise, crypto.randomBytes(MiB));
    fs.closeSync(noise);
    const zipped = spawnSync('zip', ['-q', '-0', 'paquete.zip', 'orbia', 'datos.bin'], { cwd: dir });
    assert.equal(zipped.status, 0, String(zipped.stderr));
    const pkg = path.join(dir, 'paquete.zip');
    fs.rmSync(path.join(dir, 'datos.bin'));
    const signed = spawnSync('minisign', ['-S', '-s', key.secretKeyFile, '-m', pkg, '-x', `${pkg}.minisig`]);
    assert.equal(signed.status, 0, String(signed.stderr));

    // The process's own memory (not the page cache of the mapped upload).
    const own = () => status(srv.proc.pid, 'RssAnon');
    const base = own();
    let top = base;
    let resident = 0;
    const sampler = setInterval(() => {
      top = Math.max(top, own());
      resident = Math.max(resident, status(srv.proc.pid, 'VmRSS'));
    }, 5);
    let r;
    try {
      r = await upload(srv, 'actualizaciones.php?action=create', {
        token: srv.admin.token,
        filePath: pkg,
        fields: { version: '2.0.0', notas: 'Grande', firma: fs.readFileSync(`${pkg}.minisig`, 'utf8') },
      });
    } finally {
      clearInterval(sampler);
    }
    assert.equal(r.status, 200, r.text);
    assert.equal(r.body.plataforma, 'linux-x86_64');
    t.diagnostic(
      `own memory before: ${mib(base)}, highest while publishing: ${mib(top)}; ` + `resident size with the mapped upload: ${mib(resident)}`
    );
    assert.ok(top - base < 32 * MiB, `own memory before: ${mib(base)}, highest while publishing: ${mib(top)}`);

    const manifest = await (await fetch(`${srv.apiBase}/uploads/updater.json`)).json();
    assert.equal(manifest.version, '2.0.0');
    const res = await fetch(manifest.platforms['linux-x86_64'].url);
    const hash = crypto.createHash('sha256');
    for await (const chunk of res.body) hash.update(chunk);
    const sent = crypto.createHash('sha256').update(fs.readFileSync(pkg)).digest('hex');
    assert.equal(hash.digest('hex'), sent, 'the stored package is the one sent');
    // Nothing is left in the folder uploads pass through.
    assert.deepEqual(fs.readdirSync(path.join(srv.dataDir, 'tmp')), []);
  });
});
