// The entry of a feed message as held poses: the easing curve against known
// values of CSS curves, keyframes in order that end with the message at rest,
// and the style sheet made from them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SOURCE_DIR } from '../lib/deps.mjs';

const { ENTRY_EASING, POSE_TIMES, RISE_PX, cubicBezier, entryKeyframes, entryStyleSheet, poseAt } = await import(
  `${SOURCE_DIR}/web/src/feed/entry.js`
);

test('cubicBezier matches CSS curves at known points', () => {
  // [curve, x, y] with y from the curve's own definition
  const cases = [
    [[0, 0, 1, 1], 0.3, 0.3], // linear
    [[0.25, 0.1, 0.25, 1], 0.5, 0.8024], // ease
    [[0.42, 0, 1, 1], 0.5, 0.3153], // ease-in
    [[0.42, 0, 0.58, 1], 0.25, 0.1291], // ease-in-out
    [[0.34, 1.56, 0.64, 1], 0, 0],
    [[0.34, 1.56, 0.64, 1], 1, 1],
  ];
  for (const [[x1, y1, x2, y2], x, y] of cases) {
    assert.ok(Math.abs(cubicBezier(x1, y1, x2, y2)(x) - y) < 5e-4, `(${x1}, ${y1}, ${x2}, ${y2}) at ${x}`);
  }
});

test('the entry overshoots by under 2 px and settles at rest', () => {
  const samples = Array.from({ length: 101 }, (_, i) => ENTRY_EASING(i / 100));
  const peak = Math.max(...samples);
  assert.ok(peak > 1, 'it overshoots');
  assert.ok(RISE_PX * (peak - 1) < 2, `overshoot ${RISE_PX * (peak - 1)} px`);
  assert.deepEqual(poseAt(1), { opacity: 1, transform: 'translateY(0px) scale(1)' });
  assert.deepEqual(poseAt(0), { opacity: 0, transform: 'translateY(20px) scale(0.95)' });
});

test('keyframes: offsets from 0 to 1 in order, one held pose per pose time, the last at rest', () => {
  const frames = entryKeyframes();
  assert.equal(frames.length, POSE_TIMES.length + 1);
  assert.equal(frames[0].offset, 0);
  assert.equal(frames.at(-1).offset, 1);
  for (let i = 1; i < frames.length; i += 1) assert.ok(frames[i].offset > frames[i - 1].offset, `offset ${i}`);
  for (const f of frames.slice(0, -1)) {
    assert.equal(f.easing, 'step-end');
    assert.ok(f.opacity >= 0 && f.opacity <= 1);
  }
  // The first pose is already on its way (shown from the start), not the
  // hidden starting point; the message rises from then on.
  assert.ok(frames[0].opacity > 0 && frames[0].opacity < 1);
  const rise = frames.slice(0, -1).map((f) => Number(/translateY\(([-\d.]+)px\)/.exec(f.transform)[1]));
  assert.ok(
    rise.every((y, i) => i === 0 || y < rise[i - 1]),
    `rises: ${rise}`
  );
  assert.deepEqual(frames.at(-1), { offset: 1, opacity: 1, transform: 'none' });
});

test("the style sheet holds every keyframe with its held pose and plays them on the row's bubble", () => {
  const css = entryStyleSheet('entrada', 'entrando');
  const frames = entryKeyframes();
  const blocks = [...css.matchAll(/([\d.]+)% \{ ([^}]*) \}/g)];
  assert.equal(blocks.length, frames.length);
  blocks.forEach(([, percent, body], i) => {
    assert.ok(Math.abs(Number(percent) - frames[i].offset * 100) < 1e-3, `offset ${i}`);
    assert.ok(body.includes(`transform: ${frames[i].transform};`), `transform ${i}`);
    assert.ok(body.includes(`opacity: ${frames[i].opacity};`), `opacity ${i}`);
    assert.equal(body.includes('animation-timing-function: step-end;'), i < frames.length - 1, `held ${i}`);
  });
  assert.match(css, /^@keyframes entrada \{/);
  assert.match(css, /\.entrando > :first-child \{ animation: entrada 100ms linear; \}$/);
});
