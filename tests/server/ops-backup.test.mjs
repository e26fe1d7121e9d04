// orbia-server backup / restore against the real program: a backup taken
// while the server keeps writing restores to a sound store whose every
// promotion has its pictures; restore refuses damaged, newer or unsafe
// archives (and a running server) and leaves the current data as it was.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { SERVER_BIN, runCommand, startServer } from '../lib/server.mjs';
import { promotions, png } from '../web/feed/api.mjs';
import { tempDir } from './fixtures.mjs';

let srv;
let work;
before(async () => {
  srv = await startServer();
  work = tempDir('orbia-backup-test-');
});
after(async () => {
  await srv?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// The sub-command without blocking this process, so the server keeps
// being written to while it runs.
function command(dataDir, args) {
  return new Promise((resolve) => {
    const env = { ...process.env, ORBIA_DATA_DIR: dataDir };
    delete env.ORBIA_CONFIG;
    const p = spawn(SERVER_BIN, args, { env });
    let stdout = '';
    let stderr = '';
    p.stdout.on('data', (d) => {
      stdout += d;
    });
    p.stderr.on('data', (d) => {
      stderr += d;
    });
    p.on('exit', (status) => resolve({ status, stdout, stderr }));
  });
}

async function listed(server) {
  const r = await server.call('promociones.php', { query: { _t: Date.now() } });
  return r.body.promociones;
}

// The promotion's picture files (display, original, thumbnail) as served,
// or null when one is missing.
async function pictureBytes(server, promo) {
  const out = [];
  for (const rel of [promo.imagen_webp, promo.imagen_original, promo.imagen_miniatura]) {
    const r = await fetch(new URL(rel, `${server.siteRoot}/`));
    if (r.status !== 200) return null;
    out.push(Buffer.from(await r.arrayBuffer()));
  }
  return out;
}

let backupFile;
let createdBefore;

test('a backup taken while promotions are being published restores whole', async () => {
  const api = promotions(srv);
  for (let i = 0; i < 3; i += 1) await api.create({ titulo: `Antes ${i}` }, png(['#ef4444', '#3b82f6', '#eab308'][i]));
  createdBefore = await listed(srv);
  backupFile = path.join(work, 'copia.zip');
  let writing = true;
  let written = 0;
  const writer = (async () => {
    while (writing) {
      await api.create({ titulo: `Durante ${written}` }, png('#10b981'));
      written += 1;
    }
  })();
  // The copy runs while the writer is still publishing.
  while (written < 2) await new Promise((r) => setImmediate(r));
  const r = await command(srv.dataDir, ['backup', backupFile]);
  writing = false;
  await writer;
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /Copia de seguridad lista: .*copia\.zip \(esquema \d+, \d+ archivos subidos\)/);
  assert.ok(!fs.existsSync(`${backupFile}.part`));

  const target = tempDir('orbia-restored-');
  try {
    const restored = await command(target, ['restore', backupFile]);
    assert.equal(restored.status, 0, restored.stderr);
    assert.equal(runCommand(target, ['check-store']).stdout.trim(), 'ok');
    const copy = await startServer({ dataDir: target, users: false, exitPassword: null });
    try {
      const list = await listed(copy);
      const titles = new Set(list.map((p) => p.titulo));
      for (const p of createdBefore) assert.ok(titles.has(p.titulo), `${p.titulo} is in the copy`);
      assert.ok(list.length >= createdBefore.length && list.length <= createdBefore.length + written);
      // Every promotion in the copy shows its own picture, byte for byte.
      for (const p of list) {
        const original = createdBefore.find((x) => x.id === p.id);
        const bytes = await pictureBytes(copy, p);
        assert.ok(bytes, `the picture of ${p.titulo} is in the copy`);
        if (original) assert.deepEqual(bytes, await pictureBytes(srv, original));
      }
      // The accounts came along: the administrator logs in to the copy.
      assert.equal((await copy.login('admin', srv.admin.password)).username, 'admin');
    } finally {
      await copy.close();
    }
  } finally {
    fs.rmSync(target, { recursive: true, force: true });
  }
});

test('restore refuses while the server runs and touches nothing', async () => {
  const r = await command(srv.dataDir, ['restore', backupFile]);
  assert.equal(r.status, 1);
  assert.match(r.stderr, /orbia-server está en marcha con estos datos; deténgalo antes de restaurar\. Los datos actuales no se tocaron\./);
  assert.ok(fs.readdirSync(srv.dataDir).every((n) => !n.startsWith('antes-de-restaurar')));
});

// An archive made from the good backup with one change.
function variant(name, change) {
  const dir = tempDir('orbia-variant-');
  execFileSync('unzip', ['-q', backupFile, '-d', dir]);
  change(dir);
  const file = path.join(work, `${name}.zip`);
  fs.rmSync(file, { force: true });
  execFileSync('zip', ['-q', '-r', file, '.'], { cwd: dir });
  fs.rmSync(dir, { recursive: true, force: true });
  return file;
}

test('damaged, newer, foreign or unsafe archives are refused; the current data stays', async () => {
  const flipped = path.join(work, 'flipped.zip');
  const bytes = fs.readFileSync(backupFile);
  // Inside the stored database: its CRC no longer matches.
  for (let i = 2000; i < 2064; i += 1) bytes[i] ^= 0xff;
  fs.writeFileSync(flipped, bytes);
  const truncated = path.join(work, 'truncated.zip');
  fs.writeFileSync(truncated, fs.readFileSync(backupFile).subarray(0, 4000));
  const cases = [
    { name: 'bytes changed inside', file: flipped, message: /dañad/ },
    { name: 'cut short', file: truncated, message: /no es una copia de seguridad legible/ },
    {
      name: 'a newer schema',
      file: variant('newer', (d) => execFileSync('sqlite3', [path.join(d, 'orbia.db'), 'PRAGMA user_version=999;'])),
      message: /versión más nueva de orbia-server \(esquema 999; este programa conoce hasta el \d+\)/,
    },
    {
      name: 'a damaged database inside a sound ZIP',
      file: variant('corrupt-db', (d) => {
        const db = path.join(d, 'orbia.db');
        const b = fs.readFileSync(db);
        for (let i = 4096; i < 8192; i += 1) b[i] = 0x41;
        fs.writeFileSync(db, b);
      }),
      message: /dañada|no se puede leer/,
    },
    {
      name: 'not a backup',
      file: variant('foreign', (d) => fs.rmSync(path.join(d, 'orbia-backup.json'))),
      message: /no es una copia de seguridad de orbia-server/,
    },
    {
      name: 'a path out of the data folder',
      file: variant('escape', (d) => {
        fs.mkdirSync(path.join(d, 'site', 'x'), { recursive: true });
        fs.writeFileSync(path.join(d, 'site', 'x', 'nota.txt'), 'x');
      }),
      message: null,
    },
  ];
  // The last one is made unsafe by hand: Info-ZIP keeps "../" out of
  // archives, so the entry name is rewritten in place (same length).
  const esc = cases.at(-1);
  const raw = fs.readFileSync(esc.file);
  let at = raw.indexOf('site/x/nota.txt');
  while (at >= 0) {
    raw.write('site/../../../y', at, 'latin1');
    at = raw.indexOf('site/x/nota.txt', at + 1);
  }
  fs.writeFileSync(esc.file, raw);
  esc.message = /ruta no admitida: site\/\.\.\/\.\.\/\.\.\/y/;

  const target = tempDir('orbia-keep-');
  try {
    const keep = await startServer({ dataDir: target, exitPassword: null });
    await promotions(keep).create({ titulo: 'La de ahora' }, png('#a855f7'));
    await keep.stopProcess('SIGTERM');
    const dbBefore = fs.readFileSync(path.join(target, 'orbia.db'));
    for (const c of cases) {
      const r = await command(target, ['restore', c.file]);
      assert.equal(r.status, 1, `${c.name}: ${r.stdout}`);
      assert.match(r.stderr, c.message, c.name);
      assert.match(r.stderr, /Los datos actuales no se tocaron\./, c.name);
      assert.deepEqual(fs.readFileSync(path.join(target, 'orbia.db')), dbBefore, c.name);
      assert.ok(!fs.existsSync(path.join(target, '..', 'y')), c.name);
      assert.ok(
        fs.readdirSync(target).every((n) => !n.startsWith('antes-de-restaurar') && !n.startsWith('restauracion-en-curso')),
        c.name
      );
    }
    await keep.launch();
    assert.deepEqual(
      (await listed(keep)).map((p) => p.titulo),
      ['La de ahora']
    );
    await keep.close();
  } finally {
    fs.rmSync(target, { recursive: true, force: true });
  }
});

test('a restore over existing data keeps that data aside', async () => {
  const target = tempDir('orbia-over-');
  try {
    const other = await startServer({ dataDir: target, exitPassword: null });
    await promotions(other).create({ titulo: 'Reemplazada' }, png('#14b8a6'));
    await other.stopProcess('SIGTERM');
    const r = await command(target, ['restore', backupFile]);
    assert.equal(r.status, 0, r.stderr);
    const aside = fs.readdirSync(target).filter((n) => n.startsWith('antes-de-restaurar-'));
    assert.equal(aside.length, 1);
    assert.ok(fs.existsSync(path.join(target, aside[0], 'orbia.db')));
    assert.ok(fs.existsSync(path.join(target, aside[0], 'site')));
    await other.launch();
    const titles = (await listed(other)).map((p) => p.titulo);
    assert.ok(!titles.includes('Reemplazada'));
    for (const p of createdBefore) assert.ok(titles.includes(p.titulo));
    await other.close();
  } finally {
    fs.rmSync(target, { recursive: true, force: true });
  }
});
