// Proof of view on the workstation, as pure logic: what counts as seen, and
// how counts wait for the server across failures and restarts.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createViewCounter } from '../../../../web/src/feed/views/counter.js';
import { createImpressionBuffer } from '../../../../web/src/feed/views/buffer.js';

function counter() {
  const out = [];
  const c = createViewCounter((e) => out.push(e));
  const impressions = () => out.filter((e) => e.impresiones === 1).map((e) => [e.promoId, e.at]);
  const seconds = () => out.reduce((n, e) => n + e.segundos, 0);
  return { c, out, impressions, seconds };
}

describe('view counter', () => {
  // Each case: the events after a card with promotion 7 is created at 0 ms,
  // ticks every 250 ms until 5 s; expected impressions [promoId, at].
  const cases = [
    ['half in view for a second', (c) => c.intersect('a', 7, 0.5, 0), [[7, 1000]]],
    ['less than half never counts', (c) => c.intersect('a', 7, 0.49, 0), []],
    [
      'scrolled out before a second',
      (c) => {
        c.intersect('a', 7, 1, 0);
        c.intersect('a', 7, 0.2, 900);
      },
      [],
    ],
    [
      'a view that starts again needs its whole second',
      (c) => {
        c.intersect('a', 7, 1, 0);
        c.intersect('a', 7, 0, 600);
        c.intersect('a', 7, 1, 2000);
      },
      [[7, 3000]],
    ],
    [
      'document hidden pauses the view',
      (c) => {
        c.intersect('a', 7, 1, 0);
        c.setPageVisible(false, 500);
        c.setPageVisible(true, 3000);
      },
      [[7, 4000]],
    ],
    [
      'hidden page at the start',
      (c) => {
        c.setPageVisible(false, 0);
        c.intersect('a', 7, 1, 0);
      },
      [],
    ],
    [
      'removed card',
      (c) => {
        c.intersect('a', 7, 1, 0);
        c.remove('a', 500);
      },
      [],
    ],
    [
      'two views of one card count twice',
      (c) => {
        c.intersect('a', 7, 1, 0);
        c.intersect('a', 7, 0, 1500);
        c.intersect('a', 7, 1, 2000);
      },
      [
        [7, 1000],
        [7, 3000],
      ],
    ],
  ];
  for (const [name, events, expected] of cases) {
    test(name, () => {
      const { c, impressions } = counter();
      const scripted = [];
      // Events and ticks interleave by time, as the page's timer and observer do.
      const proxy = new Proxy(c, {
        get:
          (t, k) =>
          (...args) =>
            scripted.push([args.at(-1), () => t[k](...args)]),
      });
      events(proxy);
      for (let t = 0; t <= 5000; t += 250) scripted.push([t + 0.5, () => c.tick(t)]);
      scripted.sort((x, y) => x[0] - y[0]).forEach(([, run]) => run());
      assert.deepEqual(impressions(), expected);
    });
  }

  test('seconds on screen are credited from the start of a counted view, in pieces', () => {
    const { c, seconds, out } = counter();
    c.intersect('a', 7, 1, 0);
    c.tick(1000);
    c.flush(60000);
    assert.equal(seconds(), 60);
    c.setPageVisible(false, 90000);
    assert.equal(seconds(), 90);
    c.flush(120000);
    assert.equal(seconds(), 90, 'nothing is credited while nobody can see it');
    assert.deepEqual(
      out.map((e) => e.at),
      [1000, 60000, 90000]
    );
  });

  test('a view that never counted earns no seconds', () => {
    const { c, seconds } = counter();
    c.intersect('a', 7, 1, 0);
    c.remove('a', 800);
    assert.equal(seconds(), 0);
  });
});

describe('impression buffer', () => {
  const H = 3600 * 1000;
  function storage() {
    let saved = null;
    return {
      load: () => (saved ? JSON.parse(saved) : null),
      save: (s) => {
        saved = JSON.stringify(s);
      },
    };
  }
  let n = 0;
  const newId = () => `lote-${++n}`;

  test('sums per promotion and hour, resends the same batch until acknowledged, survives a restart', () => {
    const st = storage();
    const b = createImpressionBuffer({ ...st, newId });
    b.add({ promoId: 7, at: 10 * H + 5, impresiones: 1 });
    b.add({ promoId: 7, at: 10 * H + 99, impresiones: 1, segundos: 30 });
    b.add({ promoId: 8, at: 11 * H, impresiones: 1, segundos: 2.4 });
    const first = b.nextBatch();
    assert.deepEqual(first.impresiones, [
      { promocion_id: 7, hora: 36000, impresiones: 2, segundos: 30 },
      { promocion_id: 8, hora: 39600, impresiones: 1, segundos: 2 },
    ]);
    // Counts that arrive while the batch is out go to the next one.
    b.add({ promoId: 7, at: 10 * H, impresiones: 1 });
    // Not acknowledged (no answer): the same id again, also after a restart.
    assert.equal(b.nextBatch().lote, first.lote);
    const restarted = createImpressionBuffer({ ...st, newId });
    assert.deepEqual(restarted.nextBatch(), first);
    restarted.acknowledge(first.lote);
    const second = restarted.nextBatch();
    assert.notEqual(second.lote, first.lote);
    assert.deepEqual(second.impresiones, [{ promocion_id: 7, hora: 36000, impresiones: 1, segundos: 0 }]);
    restarted.acknowledge(second.lote);
    assert.equal(restarted.nextBatch(), null);
    assert.equal(createImpressionBuffer({ ...st, newId }).size(), 0);
  });

  test('bounded: the oldest hours go first', () => {
    const b = createImpressionBuffer({ ...storage(), newId, maxEntries: 3 });
    for (let h = 1; h <= 5; h += 1) b.add({ promoId: 7, at: h * H, impresiones: 1 });
    assert.equal(b.size(), 3);
    assert.deepEqual(
      b.nextBatch().impresiones.map((e) => e.hora),
      [3, 4, 5].map((h) => h * 3600)
    );
  });

  test('an unreadable saved state starts over', () => {
    for (const bad of [
      () => {
        throw new Error('x');
      },
      () => ({ open: 3 }),
      () => 'texto',
    ]) {
      const b = createImpressionBuffer({ load: bad, save: () => {}, newId });
      assert.equal(b.size(), 0);
      b.add({ promoId: 1, at: H, impresiones: 1 });
      assert.equal(b.size(), 1);
    }
  });
});
