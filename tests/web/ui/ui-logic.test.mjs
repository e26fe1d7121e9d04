// The page's shared building blocks that need no document: newest answer
// wins, redraw skipping, address filtering and the one date format.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { changeDetector, latestOnly } from '../../../web/src/ui/latest.js';
import { safeUrl } from '../../../web/src/ui/el.js';
import { formatDateTime, formatTick } from '../../../web/src/ui/dates.js';

const deferred = () => {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
};

describe('latestOnly', () => {
  it('drops an older answer that arrives after a newer one and aborts its request', async () => {
    const pending = [];
    const load = latestOnly((signal, q) => {
      const d = deferred();
      pending.push({ q, signal, d });
      return d.promise;
    });
    const first = load('a');
    const second = load('ab');
    assert.equal(pending[0].signal.aborted, true);
    assert.equal(pending[1].signal.aborted, false);
    pending[1].d.resolve('answer ab');
    pending[0].d.resolve('answer a');
    assert.equal(await second, 'answer ab');
    assert.equal(await first, null);
  });

  it('cancel drops what is in flight', async () => {
    const d = deferred();
    const load = latestOnly(() => d.promise);
    const p = load();
    load.cancel();
    d.resolve('late');
    assert.equal(await p, null);
  });
});

describe('changeDetector', () => {
  it('answers true only when the value differs from the last one', () => {
    const changed = changeDetector();
    assert.deepEqual([[1, 2], [1, 2], [2, 1], { a: 1 }, { a: 1 }].map(changed), [true, false, true, true, false]);
  });
});

describe('safeUrl', () => {
  const cases = [
    ['https://example.com/a.png', 'https://example.com/a.png'],
    ['HTTP://x.org', 'HTTP://x.org'],
    ['uploads/promos/a.webp', 'uploads/promos/a.webp'],
    ['blob:http://127.0.0.1/abc', 'blob:http://127.0.0.1/abc'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['javascript:alert(1)', ''],
    [' JaVaScRiPt:alert(1)', ''],
    ['data:text/html,<script>', ''],
    ['file:///etc/passwd', ''],
    ['//evil.example/x', ''],
    [null, ''],
  ];
  for (const [input, want] of cases) {
    it(`${JSON.stringify(input)} -> ${JSON.stringify(want)}`, () => assert.equal(safeUrl(input), want));
  }
});

describe('formatTick', () => {
  // A chart's ticks: the day in Guatemala, or the hour within a day.
  const cases = [
    ['a day, still the 3rd in Guatemala at 05:00 UTC', Date.UTC(2026, 11, 4, 5), false, '3 dic'],
    ['a day', Date.UTC(2026, 11, 4, 6), false, '4 dic'],
    ['an hour', Date.UTC(2026, 11, 4, 20), true, '14:00'],
    ['midnight on the 24-hour clock', Date.UTC(2027, 0, 1, 6), true, '00:00'],
    ['unreadable', Number.NaN, false, ''],
  ];
  for (const [what, ms, withinDay, text] of cases) it(what, () => assert.equal(formatTick(ms, withinDay), text));
});

describe('formatDateTime', () => {
  // Guatemala is UTC-6 all year; the process's own zone and language (an
  // English system in Tokyo here) change nothing.
  const cases = [
    ['the evening before in Guatemala', '2027-01-02T02:30:42Z', '01/01/2027 20:30'],
    ['a morning', '2026-11-04T15:30:00Z', '04/11/2026 09:30'],
    ['the last minute of a day', '2026-03-29T05:59:59Z', '28/03/2026 23:59'],
    ['midnight on the 24-hour clock', '2026-03-29T06:00:00Z', '29/03/2026 00:00'],
    ['an offset', '2026-12-14T10:00:00-06:00', '14/12/2026 10:00'],
    ['milliseconds', '2026-12-14T16:00:00.999Z', '14/12/2026 10:00'],
    ['a Date', new Date(Date.UTC(2026, 6, 1, 23, 5)), '01/07/2026 17:05'],
    ['milliseconds since the epoch', Date.UTC(2026, 6, 1, 12, 0), '01/07/2026 06:00'],
    ['text without a zone, as it came', '2027-01-01 20:30:48', '2027-01-01 20:30:48'],
    ['unreadable text, as it came', 'ayer', 'ayer'],
    ['empty', '', ''],
    ['missing', undefined, ''],
    ['null', null, ''],
  ];
  const saved = { TZ: process.env.TZ, LANG: process.env.LANG };
  for (const [what, value, text] of cases) {
    it(what, () => {
      process.env.TZ = 'Asia/Tokyo';
      process.env.LANG = 'en_US.UTF-8';
      try {
        assert.equal(formatDateTime(value), text);
      } finally {
        for (const [k, v] of Object.entries(saved)) {
          if (v === undefined) delete process.env[k];
          else process.env[k] = v;
        }
      }
    });
  }
});
