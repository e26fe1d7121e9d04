// The management list's pure rules under node: batch moves, the order data,
// the target list, lasso geometry and what a press starts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  moveToBottom,
  moveToTop,
  moveUnder,
  orderData,
  reorderRecords,
  targetLabel,
  targetOptions,
} from '../../../web/src/promotions/list/order.js';
import {
  lassoActive,
  lassoPick,
  lassoRect,
  meets,
  pressAction,
  pruneSelection,
  sameIds,
} from '../../../web/src/promotions/list/selection.js';

const IDS = ['1', '2', '3', '4', '5'];
const set = (...ids) => new Set(ids.map(String));

describe('batch moves', () => {
  const cases = [
    { what: '2 and 4 under 5', move: moveUnder, sel: [2, 4], target: '5', want: ['1', '3', '5', '2', '4'] },
    {
      what: '4 and 2 (chosen in that order) under 1 keep list order',
      move: moveUnder,
      sel: [4, 2],
      target: '1',
      want: ['1', '2', '4', '3', '5'],
    },
    { what: '5 under 1', move: moveUnder, sel: [5], target: '1', want: ['1', '5', '2', '3', '4'] },
    { what: 'under a selected card does nothing', move: moveUnder, sel: [2, 3], target: '3', want: null },
    { what: 'under a missing card does nothing', move: moveUnder, sel: [2], target: '9', want: null },
    { what: 'without a target does nothing', move: moveUnder, sel: [2], target: '', want: null },
    { what: 'without a selection does nothing', move: moveUnder, sel: [], target: '1', want: null },
    { what: '3 and 5 to the top', move: moveToTop, sel: [5, 3], want: ['3', '5', '1', '2', '4'] },
    { what: '1 and 4 to the end', move: moveToBottom, sel: [4, 1], want: ['2', '3', '5', '1', '4'] },
    { what: 'top without a selection', move: moveToTop, sel: [], want: null },
    { what: 'end without a selection', move: moveToBottom, sel: [], want: null },
    { what: 'a selected id no longer listed is not moved', move: moveToTop, sel: [9, 4], want: ['4', '1', '2', '3', '5'] },
  ];
  for (const c of cases) {
    it(c.what, () => {
      const before = [...IDS];
      assert.deepEqual(c.move(IDS, set(...c.sel), c.target), c.want);
      assert.deepEqual(IDS, before, 'the input list is left as it was');
    });
  }
});

describe('order data', () => {
  it('numbers positions from 1 as integers and skips ids that are not whole numbers', () => {
    assert.deepEqual(orderData(['7', '3', 'x', '', '12']), [
      { id: 7, orden: 1 },
      { id: 3, orden: 2 },
      { id: 12, orden: 3 },
    ]);
    assert.deepEqual(orderData([]), []);
    assert.deepEqual(orderData(['0', '-2', '1.5']), []);
  });

  it('reorders records by ids; records not named go last in their order', () => {
    const records = [{ id: 1 }, { id: 2 }, { id: 3 }, { id: 4 }];
    assert.deepEqual(
      reorderRecords(records, ['3', '1']).map((r) => r.id),
      [3, 1, 2, 4]
    );
    assert.deepEqual(
      reorderRecords(records, ['9', '4']).map((r) => r.id),
      [4, 1, 2, 3]
    );
  });
});

describe('target list', () => {
  it('cuts titles over 28 characters, names untitled promotions by id, leaves out the selected', () => {
    const forty = 'Cuarenta caracteres de título largo aquí';
    assert.equal(Array.from(forty).length, 40);
    const records = [
      { id: 1, titulo: forty },
      { id: 2, titulo: 'Seleccionada' },
      { id: 3, titulo: '' },
      { id: 4, titulo: null },
      { id: 5, titulo: 'Exactamente veintiocho chars' },
    ];
    assert.equal(Array.from(records[4].titulo).length, 28);
    assert.deepEqual(targetOptions(records, set(2)), [
      { value: '1', label: 'Cuarenta caracteres de títul...' },
      { value: '3', label: 'Promo #3' },
      { value: '4', label: 'Promo #4' },
      { value: '5', label: 'Exactamente veintiocho chars' },
    ]);
    assert.deepEqual(targetOptions(records, set(1, 2, 3, 4, 5)), []);
  });

  it('counts characters, not UTF-16 units, when cutting', () => {
    assert.equal(targetLabel({ titulo: '😀'.repeat(30) }, 1), `${'😀'.repeat(28)}...`);
  });
});

describe('lasso geometry', () => {
  const card = { id: 'c', left: 100, top: 100, right: 200, bottom: 150 };
  const cases = [
    { what: 'inside', rect: lassoRect(120, 110, 130, 140), meets: true },
    { what: 'right edge touches the card’s left edge', rect: lassoRect(50, 120, 100, 130), meets: true },
    { what: 'one pixel short of the left edge', rect: lassoRect(50, 120, 99, 130), meets: false },
    { what: 'top edge touches the card’s bottom edge', rect: lassoRect(120, 150, 130, 190), meets: true },
    { what: 'below the card', rect: lassoRect(120, 151, 130, 190), meets: false },
    { what: 'drawn backwards over the card', rect: lassoRect(250, 200, 150, 120), meets: true },
    { what: 'right of the card', rect: lassoRect(201, 100, 260, 150), meets: false },
    { what: 'above the card', rect: lassoRect(100, 20, 200, 99), meets: false },
  ];
  for (const c of cases) {
    it(c.what, () => assert.equal(meets(c.rect, card), c.meets));
  }

  it('shows only past 6 pixels in width or height', () => {
    assert.equal(lassoActive(lassoRect(10, 10, 16, 16)), false);
    assert.equal(lassoActive(lassoRect(10, 10, 17, 10)), true);
    assert.equal(lassoActive(lassoRect(10, 10, 10, 3)), true);
  });

  it('picks the cards met plus those kept from before', () => {
    const boxes = [
      { id: '1', left: 0, top: 0, right: 10, bottom: 10 },
      { id: '2', left: 0, top: 20, right: 10, bottom: 30 },
      { id: '3', left: 0, top: 40, right: 10, bottom: 50 },
    ];
    assert.deepEqual([...lassoPick(boxes, lassoRect(5, 25, 6, 45), new Set())].sort(), ['2', '3']);
    assert.deepEqual([...lassoPick(boxes, lassoRect(5, 25, 6, 26), set(1))].sort(), ['1', '2']);
  });
});

describe('a press in the panel', () => {
  const cases = [
    { what: 'on a control', press: { onControl: true, onCard: true }, want: { kind: 'ignore', clear: false, keep: false } },
    { what: 'on a selected card', press: { onCard: true, cardSelected: true }, want: { kind: 'ignore', clear: false, keep: false } },
    {
      what: 'on a selected card with Shift',
      press: { onCard: true, cardSelected: true, shift: true },
      want: { kind: 'start', clear: false, keep: true },
    },
    { what: 'on an unselected card', press: { onCard: true }, want: { kind: 'start', clear: false, keep: false } },
    { what: 'on free space', press: {}, want: { kind: 'start', clear: true, keep: false } },
    { what: 'on free space with Shift', press: { shift: true }, want: { kind: 'start', clear: false, keep: true } },
    {
      what: 'on an unselected card with drag sorting on',
      press: { onCard: true, dragOnCards: true },
      want: { kind: 'ignore', clear: false, keep: false },
    },
    {
      what: 'on an unselected card with Shift and drag sorting on',
      press: { onCard: true, shift: true, dragOnCards: true },
      want: { kind: 'ignore', clear: false, keep: false },
    },
    { what: 'on free space with drag sorting on', press: { dragOnCards: true }, want: { kind: 'start', clear: true, keep: false } },
    { what: 'with another button', press: { button: 2 }, want: { kind: 'ignore', clear: false, keep: false } },
  ];
  for (const c of cases) it(c.what, () => assert.deepEqual(pressAction(c.press), c.want));
});

describe('selection upkeep', () => {
  it('prunes ids that are gone and says so', () => {
    const s = set(1, 2, 9);
    assert.equal(pruneSelection(s, ['1', '2', '3']), true);
    assert.deepEqual([...s], ['1', '2']);
    assert.equal(pruneSelection(s, ['1', '2']), false);
  });

  it('compares sets by their ids', () => {
    assert.equal(sameIds(set(1, 2), set(2, 1)), true);
    assert.equal(sameIds(set(1, 2), set(1, 3)), false);
    assert.equal(sameIds(set(1), set(1, 2)), false);
  });
});
