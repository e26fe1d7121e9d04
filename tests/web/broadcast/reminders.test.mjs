// Alerts' and reminders' pure rules: reading times, expiry, the list's order
// and duplicates, the sender's own reminders, rotation and viewer position,
// and the composer's checks before anything leaves the page.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  expiryOf,
  initialReminders,
  isOwnReminder,
  keptRotation,
  positionOf,
  readingSeconds,
  step,
  withArrival,
  withoutExpired,
} from '../../../web/src/broadcast/reminders.js';
import { TEXT_EMPTY, TEXT_NO_EXPIRY, TEXT_PAST_EXPIRY, expiryIso, planSend, receiptLine } from '../../../web/src/broadcast/compose.js';

const NOW = Date.parse('2026-12-14T12:00:00Z');
const later = (ms) => ({ expiracion_timestamp: NOW + ms });

describe('reading seconds', () => {
  const cases = [
    [undefined, 0],
    [null, 0],
    ['', 0],
    ['abc', 0],
    [-5, 0],
    [0, 0],
    ['0', 0],
    [7, 7],
    ['12', 12],
    [7.9, 7],
    [3600, 3600],
    [3601, 3600],
    [1e9, 3600],
    ['1000000000', 3600],
  ];
  for (const [value, seconds] of cases) {
    it(`${JSON.stringify(value)} -> ${seconds}`, () => assert.equal(readingSeconds(value), seconds));
  }
});

describe('expiry', () => {
  const cases = [
    [{ expiracion_timestamp: NOW, fecha_expiracion: '2000-01-01 00:00:00' }, NOW],
    [{ expiracion_timestamp: String(NOW) }, NOW],
    [{ fecha_expiracion: '2026-12-14T12:00:00.000Z' }, NOW],
    [{ fecha_expiracion: '2026-12-14 12:00:00Z' }, NOW],
    [{ expiracion_timestamp: null, fecha_expiracion: '2026-12-14T12:00:00Z' }, NOW],
    [{ fecha_expiracion: 'mañana' }, null],
    [{ expiracion_timestamp: 'x' }, null],
    [{}, null],
  ];
  for (const [record, instant] of cases) {
    it(`${JSON.stringify(record)} -> ${instant}`, () => assert.equal(expiryOf(record), instant));
  }
});

describe('the reminders list', () => {
  const user = { id: 7 };
  it('keeps usable records of others, first of each id, in the server order', () => {
    const list = initialReminders(
      [
        { id: 1, ...later(1000) },
        { id: 2, created_by: '7', ...later(1000) }, // the user's own
        { id: 3, fecha_expiracion: 'nunca' }, // unreadable expiry
        { id: 4, ...later(-1) }, // expired
        { id: '1', mensaje: 'doble', ...later(1000) },
        { id: 5, ...later(1000) },
        { mensaje: 'sin id', ...later(1000) },
      ],
      user,
      NOW
    );
    assert.deepEqual(
      list.map((r) => r.id),
      [1, 5]
    );
  });
  it('an arrival goes to the front and replaces the same id', () => {
    const list = withArrival([{ id: 1 }, { id: 2 }], { id: '2', mensaje: 'nuevo' });
    assert.deepEqual(
      list.map((r) => String(r.id)),
      ['2', '1']
    );
    assert.equal(list[0].mensaje, 'nuevo');
  });
  it('expired ones leave, at their instant exactly', () => {
    const list = [
      { id: 1, expiracion_timestamp: NOW },
      { id: 2, ...later(1) },
      { id: 3, fecha_expiracion: '??' },
    ];
    assert.deepEqual(
      withoutExpired(list, NOW).map((r) => r.id),
      [2]
    );
  });
  // (created_by, user) -> own?
  const own = [
    [7, { id: 7 }, true],
    ['7', { id: 7 }, true],
    [7, { id: '7' }, true],
    [8, { id: 7 }, false],
    [0, { id: 0 }, false],
    [undefined, { id: '' }, false],
    [7, null, false],
  ];
  for (const [createdBy, u, expected] of own) {
    it(`created_by ${createdBy}, user ${JSON.stringify(u)} -> ${expected ? 'own' : 'not own'}`, () => {
      assert.equal(isOwnReminder({ created_by: createdBy }, u), expected);
    });
  }
});

describe('positions', () => {
  it('the viewer finds a reminder by id, else the first', () => {
    const list = [{ id: 4 }, { id: 9 }];
    assert.equal(positionOf(list, '9'), 1);
    assert.equal(positionOf(list, 5), 0);
  });
  it('steps wrap both ways', () => {
    assert.deepEqual([step(0, 3, 1), step(2, 3, 1), step(0, 3, -1), step(0, 0, 1)], [1, 0, 2, 0]);
  });
  it('the bar keeps showing the same reminder after a redraw, or comes back inside the list', () => {
    const old = [{ id: 1 }, { id: 2 }, { id: 3 }];
    assert.equal(keptRotation(old, 2, [{ id: 9 }, { id: 1 }, { id: 2 }, { id: 3 }]), 3);
    assert.equal(keptRotation(old, 2, [{ id: 1 }]), 0);
    assert.equal(keptRotation(old, 1, []), 0);
  });
});

describe('the composer checks before anything leaves', () => {
  const soon = '2026-12-14T13:00';
  const cases = [
    ['announcement with text', { type: 'anuncio', text: ' hola ' }, { type: 'anuncio', text: 'hola', upload: false }],
    ['announcement with only an image uploads nothing', { type: 'anuncio', text: '', hasImage: true }, { error: TEXT_EMPTY }],
    ['unknown type is an announcement', { type: 'x', text: 'a' }, { type: 'anuncio', text: 'a', upload: false }],
    ['alert without text or image', { type: 'global', text: '  ' }, { error: TEXT_EMPTY }],
    [
      'alert with an image only',
      { type: 'global', text: '', hasImage: true, globalSeconds: 'x' },
      { type: 'global', text: '', upload: true, seconds: 0 },
    ],
    [
      'reminder without expiry, image attached',
      { type: 'recordatorio', text: 'a', hasImage: true, expiryValue: '' },
      { error: TEXT_NO_EXPIRY },
    ],
    ['reminder with an unreadable expiry', { type: 'recordatorio', text: 'a', expiryValue: 'pronto' }, { error: TEXT_NO_EXPIRY }],
    ['reminder already expired', { type: 'recordatorio', text: 'a', expiryValue: '2000-01-01T00:00' }, { error: TEXT_PAST_EXPIRY }],
  ];
  for (const [what, input, expected] of cases) {
    it(what, () => assert.deepEqual(planSend({ now: NOW, ...input }), expected));
  }
  it('a reminder carries its expiry in UTC and a reading time of at most an hour', () => {
    const plan = planSend({ type: 'recordatorio', text: 'a', expiryValue: '2099-01-01T10:30', screenTime: '99999', now: NOW });
    assert.equal(plan.expiry, new Date('2099-01-01T10:30').toISOString());
    assert.match(plan.expiry, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(plan.seconds, 3600);
    assert.equal(expiryIso(soon), new Date(soon).toISOString());
  });
  it("the missing-expiry text is the product's own, replacement character included", () => {
    assert.equal(TEXT_NO_EXPIRY, 'Debes seleccionar una fecha de expiración');
  });
  it('receipts read "visto por N de M equipos"', () => {
    assert.equal(receiptLine({ vistos: 3, destinatarios: 5, leidos: 0 }), 'visto por 3 de 5 equipos');
    assert.equal(receiptLine({ vistos: 3, destinatarios: 5, leidos: 2 }), 'visto por 3 de 5 equipos · 2 con lectura completa');
  });
});
