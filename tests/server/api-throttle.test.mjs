// Guessing protection of login.php and verify_admin_password.php: a few free
// failures, then a growing wait during which even the right password is not
// judged, per account and per client address.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';

const FREE = 2;
const DELAY_MS = 1500;
const env = { ORBIA_THROTTLE_FREE_FAILURES: String(FREE), ORBIA_THROTTLE_BASE_DELAY_MS: String(DELAY_MS) };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const servers = [];
after(async () => { for (const s of servers) await s.close(); });
async function server() {
  const s = await startServer({ env });
  servers.push(s);
  return s;
}

const login = (srv, username, password) => srv.call('login.php', { json: { username, password } });

describe('login.php', () => {
  test('per account: locked after the free failures, doubling, right password waits too', async () => {
    const srv = await server();
    for (let i = 0; i < FREE; i++) assert.equal((await login(srv, 'admin', `mal-${i}`)).status, 401);
    // The failure past the allowance is still judged, and starts the wait.
    assert.equal((await login(srv, 'admin', 'mal-x')).status, 401);
    const locked = await login(srv, 'admin', srv.admin.password);
    assert.equal(locked.status, 429);
    assert.equal(locked.body.success, false);
    assert.match(locked.body.message, /Demasiados intentos/);
    assert.equal(locked.headers.get('retry-after'), '2');
    // The same name in other letters is the same account.
    assert.equal((await login(srv, 'ADMIN', srv.admin.password)).status, 429);
    // Another account from the same address is not held back by this one.
    assert.equal((await login(srv, 'moderadora', srv.moderator.password)).body.success, true);

    await sleep(DELAY_MS + 200);
    assert.equal((await login(srv, 'admin', 'mal-y')).status, 401);
    // The next wait is twice as long.
    const again = await login(srv, 'admin', srv.admin.password);
    assert.equal(again.status, 429);
    assert.equal(again.headers.get('retry-after'), '3');
    await sleep(2 * DELAY_MS + 200);
    assert.equal((await login(srv, 'admin', srv.admin.password)).body.success, true);
    // Success forgets the account's failures.
    assert.equal((await login(srv, 'admin', 'mal-z')).status, 401);
    assert.equal((await login(srv, 'admin', srv.admin.password)).body.success, true);
  });

  test('per address: many names from one address lock that address', async () => {
    const srv = await server();
    const addressFree = FREE * 4;
    // Unknown names get the same refusal as wrong passwords.
    for (let i = 0; i <= addressFree; i++) {
      const r = await login(srv, `nadie-${i}`, 'x');
      assert.equal(r.status, 401, `attempt ${i}`);
      assert.equal(r.body.message, 'Usuario o contraseña incorrectos.');
    }
    const r = await login(srv, 'moderadora', srv.moderator.password);
    assert.equal(r.status, 429);
    await sleep(DELAY_MS + 200);
    assert.equal((await login(srv, 'moderadora', srv.moderator.password)).body.success, true);
  });
});

describe('verify_admin_password.php', () => {
  test('wrong exit passwords lock the address for a while', async () => {
    const srv = await server();
    const verify = (password) => srv.call('verify_admin_password.php', { form: { password } });
    for (let i = 0; i <= FREE; i++) assert.equal((await verify(`mal-${i}`)).body.success, false);
    const locked = await verify(srv.exitPassword);
    assert.equal(locked.status, 429);
    assert.equal(locked.body.success, false);
    await sleep(DELAY_MS + 200);
    assert.equal((await verify(srv.exitPassword)).body.success, true);
  });
});
