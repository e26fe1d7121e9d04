// The order in which feed messages reach the history when some wait for
// their picture: nothing overtakes, emptying drops the waiting ones, a
// message with nothing ahead and nothing to wait for is placed at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SOURCE_DIR } from '../lib/deps.mjs';

const { createAppendQueue } = await import(`${SOURCE_DIR}/web/src/feed/appendQueue.js`);

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((r) => setImmediate(r));

test("an item with nothing ahead and nothing to wait for is placed in the caller's task", () => {
  const placed = [];
  const queue = createAppendQueue((item) => placed.push(item));
  queue.add('a');
  queue.add('b');
  assert.deepEqual(placed, ['a', 'b']);
});

test('items keep their order whichever readiness settles first, a failed one included', async () => {
  const placed = [];
  const queue = createAppendQueue((item) => placed.push(item));
  const first = deferred();
  const second = deferred();
  queue.add('slow', first.promise);
  queue.add('failed', second.promise);
  queue.add('plain');
  second.reject(new Error('no picture'));
  await settle();
  assert.deepEqual(placed, [], 'nothing overtakes the slow one');
  assert.equal(queue.waiting, 3);
  first.resolve();
  await settle();
  assert.deepEqual(placed, ['slow', 'failed', 'plain']);
  assert.equal(queue.waiting, 0);
  queue.add('later');
  assert.deepEqual(placed.at(-1), 'later', 'placed at once again');
});

test('clear drops the waiting items; what is added after it goes on at once', async () => {
  const placed = [];
  const queue = createAppendQueue((item) => placed.push(item));
  const stuck = deferred();
  queue.add('old', stuck.promise);
  queue.add('old too');
  queue.clear();
  queue.add('new');
  assert.deepEqual(placed, ['new']);
  const ready = deferred();
  queue.add('new with picture', ready.promise);
  ready.resolve();
  stuck.resolve();
  await settle();
  assert.deepEqual(placed, ['new', 'new with picture']);
});

test('a place that throws is logged and the next item still comes', async (t) => {
  const logged = t.mock.method(console, 'error', () => {});
  const placed = [];
  const queue = createAppendQueue((item) => {
    if (item === 'bad') throw new Error('boom');
    placed.push(item);
  });
  const ready = deferred();
  queue.add('bad', ready.promise);
  queue.add('good');
  ready.resolve();
  await settle();
  assert.deepEqual(placed, ['good']);
  assert.equal(logged.mock.callCount(), 1);
});
