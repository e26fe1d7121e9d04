// The update offer's version text and loop guard.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { RETRY_GUARD_MS, recentlyAttempted, targetVersion } from '../../../web/src/login/updateCheck.js';

describe('target version', () => {
  const cases = [
    ['v1.8.0', '1.8.0'],
    ['V2.0.0', '2.0.0'],
    ['1.9.3', '1.9.3'],
    ['vv1', 'v1'],
    [undefined, ''],
    [null, ''],
  ];
  for (const [given, expected] of cases) it(`${given} -> "${expected}"`, () => assert.equal(targetVersion(given), expected));
});

describe('loop guard', () => {
  const now = 10_000_000;
  const cases = [
    ['never attempted', { sessionFlag: null, storedTime: null }, false],
    ['confirmed in this run', { sessionFlag: 'true', storedTime: null }, true],
    ['confirmed 29 minutes ago', { sessionFlag: null, storedTime: String(now - RETRY_GUARD_MS + 60000) }, true],
    ['confirmed 31 minutes ago', { sessionFlag: null, storedTime: String(now - RETRY_GUARD_MS - 60000) }, false],
    ['unreadable time', { sessionFlag: null, storedTime: 'ayer' }, false],
  ];
  for (const [what, state, expected] of cases) {
    it(what, () => assert.equal(recentlyAttempted({ ...state, now }), expected));
  }
});
