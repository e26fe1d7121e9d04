// Notification rules: what counts as unread, which notices open a
// promotion, what a click does, and the time line.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { clickPlan, isUnread, promotionOf, unreadCount } from '../../../web/src/notifications/logic.js';

describe('unread', () => {
  const cases = [
    [0, true],
    ['0', true],
    [1, false],
    ['1', false],
    [2, false],
    [true, false],
  ];
  for (const [leida, expected] of cases) it(`leida ${JSON.stringify(leida)}`, () => assert.equal(isUnread({ leida }), expected));
  it('0, "0" and 1 give 2', () => assert.equal(unreadCount([{ leida: 0 }, { leida: '0' }, { leida: 1 }]), 2));
});

describe('click', () => {
  const cases = [
    ['unread about a promotion', { leida: 0, promocion_id: 12 }, { acknowledge: true, promotion: 12 }],
    ['read about a promotion', { leida: 1, promocion_id: 12 }, { acknowledge: false, promotion: 12 }],
    ['unread without promotion', { leida: '0', promocion_id: null }, { acknowledge: true, promotion: null }],
    ['read without promotion', { leida: 1, promocion_id: '' }, { acknowledge: false, promotion: null }],
  ];
  for (const [what, n, expected] of cases) it(what, () => assert.deepEqual(clickPlan(n), expected));
  it('promotion id 0 is still a promotion', () => assert.equal(promotionOf({ promocion_id: 0 }), 0));
});
