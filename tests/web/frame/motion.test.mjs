// Animations pause while nobody can see the page: hidden document or locked
// session, in any order of events.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { HIDDEN_CLASS, setupMotionPause } from '../../../web/src/frame/motion.js';

function fakeDocument() {
  const classes = new Set();
  const listeners = [];
  return {
    visibilityState: 'visible',
    documentElement: { classList: { toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)) } },
    addEventListener: (type, fn) => type === 'visibilitychange' && listeners.push(fn),
    setVisibility(state) {
      this.visibilityState = state;
      for (const fn of listeners) fn();
    },
    paused: () => classes.has(HIDDEN_CLASS),
  };
}

describe('setupMotionPause', () => {
  // Each step: ['hidden' | 'visible' | 'lock' | 'unlock', paused afterwards]
  const cases = [
    ['visible and unlocked runs', [['visible', false]]],
    [
      'hidden pauses, visible again runs',
      [
        ['hidden', true],
        ['visible', false],
      ],
    ],
    [
      'a lock pauses a visible page',
      [
        ['lock', true],
        ['unlock', false],
      ],
    ],
    [
      'unlocking a hidden page keeps it paused',
      [
        ['hidden', true],
        ['lock', true],
        ['unlock', true],
        ['visible', false],
      ],
    ],
    [
      'showing a locked page keeps it paused',
      [
        ['lock', true],
        ['hidden', true],
        ['visible', true],
        ['unlock', false],
      ],
    ],
  ];
  for (const [what, steps] of cases) {
    it(what, () => {
      const doc = fakeDocument();
      let report = null;
      setupMotionPause(doc, (onChange) => {
        report = onChange;
      });
      assert.equal(doc.paused(), false);
      for (const [step, paused] of steps) {
        if (step === 'lock' || step === 'unlock') report(step === 'lock');
        else doc.setVisibility(step);
        assert.equal(doc.paused(), paused, `after ${step}`);
      }
    });
  }

  it('works without a host to report the lock', () => {
    const doc = fakeDocument();
    setupMotionPause(doc);
    doc.setVisibility('hidden');
    assert.equal(doc.paused(), true);
  });
});
