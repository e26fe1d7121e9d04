// Which tabs of the scrolled strip are out of view, and whether the strip has
// more before or after its edges.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { stripEdges, tabsOutOfView } from '../../../web/src/frame/tabOverflow.js';

// Three tabs of 100 px side by side, from x = 0.
const TABS = [
  { left: 0, right: 100 },
  { left: 100, right: 200 },
  { left: 200, right: 300 },
];

describe('tabs out of view', () => {
  const cases = [
    ['all in a wide strip', { left: 0, right: 400 }, []],
    ['the last one cut by the right edge', { left: 0, right: 250 }, [2]],
    ['scrolled: the first cut on the left, the last beyond the right', { left: 50, right: 250 }, [0, 2]],
    ['a rounding of a fraction of a pixel is not a cut', { left: 0.4, right: 299.6 }, []],
    ['a strip narrower than one tab', { left: 110, right: 190 }, [0, 1, 2]],
  ];
  for (const [what, view, out] of cases) it(what, () => assert.deepEqual(tabsOutOfView(TABS, view), out));
});

describe('strip edges', () => {
  const cases = [
    ['nothing to scroll', { scrollLeft: 0, scrollWidth: 300, clientWidth: 300 }, { before: false, after: false }],
    ['at the start of a long strip', { scrollLeft: 0, scrollWidth: 900, clientWidth: 300 }, { before: false, after: true }],
    ['in the middle', { scrollLeft: 200, scrollWidth: 900, clientWidth: 300 }, { before: true, after: true }],
    [
      'at the end, with a rounded scroll position',
      { scrollLeft: 599.5, scrollWidth: 900, clientWidth: 300 },
      { before: true, after: false },
    ],
  ];
  for (const [what, strip, edges] of cases) it(what, () => assert.deepEqual(stripEdges(strip), edges));
});
