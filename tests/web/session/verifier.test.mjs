// The stored password checks and their local back-off, under node's Web Crypto.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { afterFailure, backoffWaitMs, checkVerifier, isLegacyDigest, makeVerifier } from '../../../web/src/security/verifier.js';

describe('verifiers', () => {
  it('a verifier is salted, self-describing and matches only its own secret', async () => {
    const a = await makeVerifier('ana:clave', { iterations: 1000 });
    const b = await makeVerifier('ana:clave', { iterations: 1000 });
    assert.match(a, /^pbkdf2\$1000\$[A-Za-z0-9+/]+=*\$[A-Za-z0-9+/]+=*$/);
    assert.notEqual(a, b, 'a fresh salt each time');
    assert.ok(!a.includes('clave'));
    assert.equal(await checkVerifier('ana:clave', a), true);
    assert.equal(await checkVerifier('ana:clave', b), true);
    for (const other of ['ana:Clave', 'Ana:clave', 'ana:clave ', '']) {
      assert.equal(await checkVerifier(other, a), false, other);
    }
  });

  it('the default strength is a slow one', async () => {
    assert.match(await makeVerifier('x'), /^pbkdf2\$310000\$/);
  });

  it('an older bare SHA-256 digest still verifies', async () => {
    const legacy = createHash('sha256').update('ana:contraseña', 'utf8').digest('hex');
    assert.ok(isLegacyDigest(legacy));
    assert.equal(await checkVerifier('ana:contraseña', legacy), true);
    assert.equal(await checkVerifier('ana:contrasena', legacy), false);
  });

  it('nothing stored, or anything malformed, never matches', async () => {
    const good = await makeVerifier('s', { iterations: 10 });
    const cases = [
      null,
      undefined,
      '',
      'clave',
      '{}',
      good.replace('pbkdf2', 'sha1'),
      good.replace('$10$', '$0$'),
      good.slice(0, -4),
      'ABCDEF'.repeat(10) + 'abcd',
      `${good}$extra`,
    ];
    for (const stored of cases) assert.equal(await checkVerifier('s', stored), false, String(stored));
  });
});

describe('local back-off', () => {
  it('three free failures, then waits doubling from 5 s up to 5 minutes', () => {
    let record = null;
    const waits = [];
    for (let i = 0; i < 10; i += 1) {
      record = afterFailure(record, 1000);
      waits.push(backoffWaitMs(record, 1000));
    }
    assert.deepEqual(waits, [0, 0, 5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000]);
    assert.equal(backoffWaitMs(record, 1000 + 300000), 0, 'over once the time has passed');
  });

  it('an unreadable record counts as no failures', () => {
    for (const record of [null, 'x', [], { failures: -3, until: 'soon' }]) {
      assert.equal(backoffWaitMs(record, 0), 0);
      assert.deepEqual(afterFailure(record, 0), { failures: 1, until: 0 });
    }
  });
});
