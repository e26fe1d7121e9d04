// How a new feed message enters: it rises 20 px and grows from 95 % while it
// fades in, on the curve cubic-bezier(0.34, 1.56, 0.64, 1) over 0.4 s (it
// overshoots by under 2 px, then settles).
//
// The entry is drawn as five held poses instead of on every display frame.
// In a web view that renders in software each drawn frame costs several
// milliseconds of CPU, and the widget rotates all day on every workstation:
// a smooth 60 Hz entry was nine tenths of a rotation's cost. The first tenth
// of a second, where the message fades in and visibly rises, gets 30 poses a
// second; the overshoot of under 2 px is one pose, then the message rests.
//
// Pure: the page turns these keyframes into a style sheet (feed/message.js).

export const ENTRY_MS = 400;
export const RISE_PX = 20;
export const START_SCALE = 0.95;

// The moments (as fractions of the entry) whose pose is shown; each pose
// holds from the previous moment until its own.
export const POSE_TIMES = Object.freeze([1 / 12, 2 / 12, 3 / 12, 6 / 12, 1]);

// A CSS cubic-bezier easing as a function of time in [0, 1].
export function cubicBezier(x1, y1, x2, y2) {
  const at = (a, b, t) => 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // x(t) rises monotonically for control points inside [0, 1]: bisect.
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 40; i += 1) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < x) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}

export const ENTRY_EASING = cubicBezier(0.34, 1.56, 0.64, 1);

const round = (v, digits) => Number(v.toFixed(digits));

/** The pose at progress `p` of the curve (0 = hidden below, 1 = at rest). */
export function poseAt(p) {
  return {
    opacity: round(Math.min(1, Math.max(0, p)), 3),
    transform: `translateY(${round(RISE_PX * (1 - p), 2)}px) scale(${round(START_SCALE + (1 - START_SCALE) * p, 4)})`,
  };
}

/**
 * Keyframes for Element.animate over ENTRY_MS with linear timing: each pose
 * holds (step-end) from the previous pose time until its own, and the last
 * keyframe is the message at rest.
 */
export function entryKeyframes(times = POSE_TIMES) {
  const frames = [];
  let start = 0;
  for (const time of times) {
    frames.push({ offset: start, easing: 'step-end', ...poseAt(ENTRY_EASING(time)) });
    start = time;
  }
  frames.push({ offset: 1, opacity: 1, transform: 'none' });
  return frames;
}

const cssProperty = (key) => key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

/**
 * The entry as a style sheet: keyframes named `name` and a rule that plays
 * them on the first child (the bubble) of a row carrying `rowClass`.
 */
export function entryStyleSheet(name = 'orbia-entry', rowClass = 'msg-entering') {
  const frames = entryKeyframes().map(({ offset, easing, ...props }) => {
    const body = Object.entries(props).map(([k, v]) => `${cssProperty(k)}: ${v};`);
    if (easing) body.push(`animation-timing-function: ${easing};`);
    return `${Number((offset * 100).toFixed(4))}% { ${body.join(' ')} }`;
  });
  return `@keyframes ${name} { ${frames.join(' ')} }\n`
    + `.${rowClass} > :first-child { animation: ${name} ${ENTRY_MS}ms linear; }`;
}
