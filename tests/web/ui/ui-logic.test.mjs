// The page's shared building blocks that need no document: newest answer
// wins, redraw skipping, address filtering, and the staff features' start
// and stop around session changes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { changeDetector, latestOnly } from '../../../web/src/ui/latest.js';
import { safeUrl } from '../../../web/src/ui/el.js';
import { registerStaffFeature } from '../../../web/src/staff/registry.js';
import { endSession, startSession } from '../../../web/src/state/session.js';

const deferred = () => {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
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

describe('staff features', () => {
  it('start for the roles they serve, stop at every change of session, and start late when loaded after a login', () => {
    const log = [];
    const feature = (name, roles) => ({
      name,
      roles,
      start: ({ user }) => {
        log.push(`start ${name} ${user.username}`);
        return () => log.push(`stop ${name}`);
      },
    });
    registerStaffFeature(feature('both', ['administrador', 'moderador']));
    registerStaffFeature(feature('admin', ['administrador']));
    startSession({ id: 1, username: 'ana', role: 'moderador' });
    registerStaffFeature(feature('late', null));
    endSession({ reason: 'logout' });
    startSession({ id: 2, username: 'root', role: 'administrador' });
    assert.deepEqual(log, [
      'start both ana',
      'start late ana',
      'stop both', 'stop late',
      'start both root', 'start admin root', 'start late root',
    ]);
  });
});
