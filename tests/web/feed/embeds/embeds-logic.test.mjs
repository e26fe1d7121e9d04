// Embed health on the workstation, as pure logic: when a frame counts as
// failed, how reports wait for the server without repeating themselves, and
// the words staff read.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createFrameWatch, LOAD_TIMEOUT_MS } from '../../../../web/src/feed/embeds/watch.js';
import { createEmbedReports } from '../../../../web/src/feed/embeds/reports.js';
import { describeEmbedHealth } from '../../../../web/src/promotions/embeds/describe.js';

const T = LOAD_TIMEOUT_MS;

describe('frame watch', () => {
  // Each case: events on frame 'a' of promotion 7, then ticks every second
  // to 3 × the limit; expected reports as [estado, second of the tick].
  const cases = [
    ['on screen and online, never loaded', (w) => w.setOnScreen('a', true, 0, true), [], [['fallo', T / 1000]]],
    ['loaded in time', (w) => w.setOnScreen('a', true, 0, true), [[5000, (w) => w.loaded('a')]], []],
    ['never on screen (a lazy frame below the fold)', () => {}, [], []],
    ['offline the whole time', (w) => w.setOnScreen('a', true, 0, false), [], []],
    [
      'off screen half way: only time on screen counts',
      (w) => w.setOnScreen('a', true, 0, true),
      [
        [T / 2, (w, t) => w.setOnScreen('a', false, t, true)],
        [T, (w, t) => w.setOnScreen('a', true, t, true)],
      ],
      [['fallo', (T + T / 2) / 1000]],
    ],
    [
      'the connection drops half way',
      (w) => w.setOnScreen('a', true, 0, true),
      [
        [T / 2, (w, t) => w.setOnline(false, t)],
        [2 * T, (w, t) => w.setOnline(true, t)],
      ],
      [['fallo', (2 * T + T / 2) / 1000]],
    ],
    [
      'loaded after failing: reported shown',
      (w) => w.setOnScreen('a', true, 0, true),
      [[T + 5000, (w) => w.loaded('a')]],
      [
        ['fallo', T / 1000],
        ['ok', (T + 5000) / 1000],
      ],
    ],
    ['removed before the limit', (w) => w.setOnScreen('a', true, 0, true), [[1000, (w) => w.remove('a')]], []],
  ];
  for (const [label, start, events, expected] of cases) {
    test(label, () => {
      const out = [];
      let now = 0;
      const w = createFrameWatch((r) => out.push([r.estado, now / 1000, r.promoId, r.url, r.motivo]));
      w.add('a', '7', 'https://x.example/p');
      start(w);
      for (now = 0; now <= 3 * T; now += 1000) {
        for (const [at, act] of events) if (at === now) act(w, now);
        w.tick(now);
      }
      assert.deepEqual(
        out.map(([estado, s]) => [estado, s]),
        expected
      );
      for (const [estado, , promoId, url, motivo] of out) {
        assert.deepEqual([promoId, url, motivo], ['7', 'https://x.example/p', estado === 'fallo' ? 'sin_respuesta' : undefined]);
      }
    });
  }
});

describe('embed reports', () => {
  const memory = () => {
    let saved = null;
    return {
      load: () => saved && JSON.parse(saved),
      save: (s) => {
        saved = JSON.stringify(s);
      },
    };
  };
  const fallo = { promoId: '7', url: 'https://x.example/p', estado: 'fallo', motivo: 'sin_respuesta' };

  test('one report per promotion, not repeated once the server has it, kept across restarts', () => {
    const store = memory();
    let r = createEmbedReports(store);
    r.note(fallo);
    r.note(fallo);
    const wanted = [{ promocion_id: 7, url: 'https://x.example/p', estado: 'fallo', motivo: 'sin_respuesta' }];
    assert.deepEqual(r.pending(), wanted);
    // A restart before the send: still waiting.
    r = createEmbedReports(store);
    assert.deepEqual(r.pending(), wanted);
    r.acknowledge(r.pending());
    assert.deepEqual(r.pending(), []);
    // The same news after a restart (the frame failed again) is not sent again.
    r = createEmbedReports(store);
    r.note(fallo);
    assert.deepEqual(r.pending(), []);
    // Shown after all: the server is told, once.
    r.note({ ...fallo, estado: 'ok', motivo: undefined });
    assert.deepEqual(r.pending(), [{ promocion_id: 7, url: 'https://x.example/p', estado: 'ok' }]);
  });

  test('news that changed while a send was on its way is sent next', () => {
    const r = createEmbedReports(memory());
    r.note(fallo);
    const sending = r.pending();
    r.note({ ...fallo, estado: 'ok' });
    r.acknowledge(sending);
    assert.deepEqual(
      r.pending().map((p) => p.estado),
      ['ok']
    );
  });

  test('a frame that loaded and never failed has nothing to report; bad input is ignored', () => {
    const r = createEmbedReports(memory());
    r.note({ ...fallo, estado: 'ok' });
    r.note({ ...fallo, promoId: 'x' });
    r.note({ ...fallo, url: '' });
    assert.deepEqual(r.pending(), []);
  });

  test('bounded: past the limit the oldest reports the server has are forgotten', () => {
    const r = createEmbedReports({ ...memory(), maxEntries: 3 });
    for (const id of [1, 2, 3]) r.note({ ...fallo, promoId: id });
    r.acknowledge(r.pending());
    r.note({ ...fallo, promoId: 4 });
    r.note({ ...fallo, promoId: 1 }); // forgotten, so sent again
    assert.deepEqual(
      r
        .pending()
        .map((p) => p.promocion_id)
        .sort(),
      [1, 4]
    );
  });

  test('an unreadable saved state starts over', () => {
    const r = createEmbedReports({
      load: () => {
        throw new Error('roto');
      },
      save: () => {},
    });
    assert.deepEqual(r.pending(), []);
  });
});

describe('what staff read', () => {
  const cases = [
    [null, null],
    [{ aviso: null, equipos: 0 }, null],
    [
      { aviso: 'Aviso.', equipos: 0 },
      { aviso: 'Aviso.', fallos: null },
    ],
    [
      { aviso: null, equipos: 1, motivo: 'sin_respuesta' },
      { aviso: null, fallos: `No se pudo mostrar en 1 equipo: la página no terminó de cargar en ${T / 1000} s.` },
    ],
    [
      { aviso: 'A.', equipos: 12, motivo: 'sin_respuesta' },
      { aviso: 'A.', fallos: `No se pudo mostrar en 12 equipos: la página no terminó de cargar en ${T / 1000} s.` },
    ],
    [
      { aviso: null, equipos: 2, motivo: 'desconocido' },
      { aviso: null, fallos: 'No se pudo mostrar en 2 equipos.' },
    ],
  ];
  for (const [row, expected] of cases) {
    test(JSON.stringify(row), () => assert.deepEqual(describeEmbedHealth(row), expected));
  }
});
