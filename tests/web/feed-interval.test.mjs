// How long each promotion stays the newest message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SOURCE_DIR } from '../lib/deps.mjs';

const { intervalMs, DEFAULT_INTERVAL_MS } = await import(`${SOURCE_DIR}/web/src/feed/rotation.js`);

test('interval of a record, in milliseconds', () => {
  const D = DEFAULT_INTERVAL_MS;
  assert.ok(D >= 1000, 'the fallback is no busy loop');
  const cases = [
    [10, 10000],
    [2.5, 2500],
    ['2.5', 2500],
    [' 3 ', 3000],
    ['7', 7000],
    [0.004, 4],
    // Missing, zero, negative, not a number: the fallback.
    [undefined, D],
    [null, D],
    ['', D],
    ['   ', D],
    [0, D],
    ['0', D],
    [-5, D],
    ['-1', D],
    [Number.NaN, D],
    ['abc', D],
    ['3s', D],
    [true, D],
    [[5], D],
    [{}, D],
    [Infinity, D],
    ['Infinity', D],
    // Beyond what a timer holds (it would fire at once): the longest wait a timer takes.
    [1e12, 2147483647],
  ];
  for (const [seconds, want] of cases) {
    assert.equal(intervalMs({ intervalo_segundos: seconds }), want, JSON.stringify(seconds));
  }
  assert.equal(intervalMs({}), D);
  assert.equal(intervalMs(null), D);
});
