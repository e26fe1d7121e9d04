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
after(async () => {
  for (const s of servers) await s.close();
});
async function server() {
  const s = await startServer({ env });
  servers.push(s);
  return s;
}

const login = (srv, username, password) => srv.call('login.php', { json: { username, password } });
const retryAfter = (r) => Number(r.headers.get('retry-after'));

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
    // The wait left depends on how long the answers took: whole seconds, at most the lock's.
    assert.ok(retryAfter(locked) >= 1 && retryAfter(locked) <= Math.ceil(DELAY_MS / 1000), locked.headers.get('retry-after'));
    // The same name in other letters is the same account.
    assert.equal((await login(srv, 'ADMIN', srv.admin.password)).status, 429);
    // Another account from the same address is not held back by this one.
    assert.equal((await login(srv, 'moderadora', srv.moderator.password)).body.success, true);

    await sleep(DELAY_MS + 200);
    assert.equal((await login(srv, 'admin', 'mal-y')).status, 401);
    // The next wait is twice as long.
    const again = await login(srv, 'admin', srv.admin.password);
    assert.equal(again.status, 429);
    assert.ok(retryAfter(again) >= 1 && retryAfter(again) <= Math.ceil((2 * DELAY_MS) / 1000), again.headers.get('retry-after'));
    await sleep(2 * DELAY_MS + 200);
    assert.equal((await login(srv, 'admin', srv.admin.password)).body.success, true);
    // Success forgets the account's failures.
    assert.equal((await login(srv, 'admin', 'mal-z')).status, 401);
    assert.equal((await login(srv, 'admin', srv.admin.password)).body.success, true);
  });

  test('guesses sent side by side: only the free ones and the one that starts the wait are judged', async () => {
    // A longer wait than the suite's: forty logins take a while to answer on a loaded machine.
    const delay = 5000;
    const srv = await startServer({ env: { ...env, ORBIA_THROTTLE_BASE_DELAY_MS: String(delay) } });
    servers.push(srv);
    const statuses = async () =>
      (await Promise.all(Array.from({ length: 40 }, (_, i) => login(srv, 'admin', `mal-${i}`)))).map((r) => r.status);
    const first = await statuses();
    assert.equal(first.filter((s) => s === 401).length, FREE + 1, first.join(' '));
    assert.equal(first.filter((s) => s === 429).length, 40 - (FREE + 1), first.join(' '));
    // Once the wait is over, one guess is judged per expiry.
    await sleep(delay + 200);
    const second = await statuses();
    assert.equal(second.filter((s) => s === 401).length, 1, second.join(' '));
    assert.equal(second.filter((s) => s === 429).length, 39, second.join(' '));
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

  test('names past the longest account name are refused before they are counted', async () => {
    const srv = await server();
    // Far more attempts than the address's free failures, each a name no
    // account can have: none is a guess, so the address is not locked.
    for (let i = 0; i <= FREE * 4 + 2; i++) {
      const r = await login(srv, `${'n'.repeat(i % 2 ? 201 : 512 * 1024)}${i}`, 'x');
      assert.equal(r.status, 400, `attempt ${i}: ${r.text}`);
      assert.equal(r.body.message, 'El usuario es demasiado largo.');
    }
    // A name at the bound is still judged (and unknown).
    assert.equal((await login(srv, 'n'.repeat(200), 'x')).body.message, 'Usuario o contraseña incorrectos.');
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
