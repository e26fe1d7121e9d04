// Two servers of one deployment on one PostgreSQL database, each with a data
// folder of its own: a session, a promotion and its pictures made on one are
// served by the other, a deletion on one is seen by the other even where it
// kept a copy of the picture, password guesses spread over both count
// together, and both answer again once PostgreSQL is back from a crash.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startServer, testPostgres } from '../lib/server.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { download, image } from './fixtures.mjs';

let a;
let b;
// Two free failures per account, then a wait far longer than the test.
const env = { ORBIA_THROTTLE_FREE_FAILURES: '2', ORBIA_THROTTLE_BASE_DELAY_MS: '600000' };
before(async () => {
  a = await startServer({ store: 'postgresql', env });
  b = await startServer({ store: 'postgresql', postgresUrl: a.postgresUrl, users: false, exitPassword: null, env });
});
after(async () => {
  await b?.close();
  await a?.close();
});

const titles = async (srv) => (await srv.call('promociones.php')).body.promociones.map((p) => p.titulo);

test('what one server stores, the other serves', async () => {
  assert.deepEqual(await titles(b), [], 'the second server has read (and cached) the empty list');
  const picture = image('png', 40, 30);
  const made = await a.call('promociones.php', {
    token: a.moderator.token,
    form: { titulo: 'Desde A', intervalo: '5', modo_programacion: 'rango', imagen: { data: picture, name: 'a.png' } },
  });
  assert.equal(made.body?.success, true, made.text);
  const p = made.body.promocion;

  // The second server reads the store's counter now and then: its cached list follows.
  await waitUntil(async () => (await titles(b)).includes('Desde A'), { timeoutMs: 30000, what: 'the list on the other server' });
  assert.deepEqual(await titles(b), ['Desde A']);
  // Asked for at once on a server that has no copy yet: every answer whole.
  const viaB = await Promise.all(Array.from({ length: 8 }, () => download(`${b.siteRoot}/${p.imagen_original}`)));
  for (const got of viaB) {
    assert.equal(got.status, 200);
    assert.ok(got.bytes.equals(picture), 'the upload as sent');
  }
  assert.ok((await download(`${a.siteRoot}/${p.imagen_original}`)).bytes.equals(picture));
  assert.equal((await download(`${b.siteRoot}/${p.imagen_webp}`)).status, 200);
  for (const srv of [a, b]) {
    const folder = path.join(srv.dataDir, 'site', 'uploads', 'promociones');
    assert.deepEqual(fs.existsSync(folder) ? fs.readdirSync(folder) : [], [], "no upload on a server's disk");
  }
  assert.equal(a.storedFiles('promociones').length, 3, 'the upload, its display copy and its small copy');

  // The first server's session works on the second; a deletion there is seen here.
  const gone = await b.call('delete_promocion.php', { token: a.moderator.token, form: { id: String(p.id) } });
  assert.equal(gone.body?.success, true, gone.text);
  assert.equal((await download(`${a.siteRoot}/${p.imagen_original}`)).status, 404);
  assert.equal((await download(`${b.siteRoot}/${p.imagen_original}`)).status, 404, 'its copy is not served');
  await waitUntil(async () => (await titles(a)).length === 0, { timeoutMs: 30000, what: 'the deletion on the first server' });
  assert.deepEqual(a.storedFiles('promociones'), []);
});

test('guesses at one account over both servers add up', async () => {
  const login = (srv, password) => srv.call('login.php', { json: { username: 'admin', password } });
  for (const [srv, password] of [
    [a, 'mal-1'],
    [b, 'mal-2'],
    [a, 'mal-3'],
  ])
    assert.equal((await login(srv, password)).status, 401);
  const held = await login(b, a.admin.password);
  assert.equal(held.status, 429, 'the third failure, on the other server, started the wait here too');
  assert.match(held.body.message, /Demasiados intentos/);
  assert.equal((await login(a, a.admin.password)).status, 429);
  assert.equal((await b.call('login.php', { json: { username: 'moderadora', password: a.moderator.password } })).body.success, true);
});

test('after PostgreSQL crashes and comes back, both servers answer without a restart of their own', async () => {
  const pg = await testPostgres();
  const session = await b.login(a.moderator.username, a.moderator.password);
  await pg.kill();
  const down = await a.call('promociones.php', {
    token: session.token,
    form: { titulo: 'Sin base', intervalo: '5', modo_programacion: 'rango' },
  });
  assert.equal(down.status, 500, down.text);
  assert.equal(down.body?.success, false, 'no success reported for a write that did not happen');
  await pg.start();
  for (const srv of [a, b]) {
    const made = await waitUntil(
      async () => {
        const r = await srv.call('promociones.php', {
          token: session.token,
          form: { titulo: `Tras volver ${srv === a ? 'A' : 'B'}`, intervalo: '5', modo_programacion: 'rango' },
        });
        return r.body?.success ? r : null;
      },
      { timeoutMs: 30000, what: 'a write once PostgreSQL is back' }
    );
    assert.equal(made.status, 200);
  }
  assert.ok(!a.proc.killed && a.proc.exitCode === null && b.proc.exitCode === null, 'both still the same processes');
  for (const srv of [a, b]) {
    await waitUntil(async () => (await titles(srv)).length === 2, { timeoutMs: 30000, what: 'both writes in each list' });
    assert.deepEqual((await titles(srv)).sort(), ['Tras volver A', 'Tras volver B']);
  }
});
