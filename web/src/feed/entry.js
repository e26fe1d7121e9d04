// How a new feed message enters: it rises 20 px and grows from 95 % while it
// fades in, on the curve cubic-bezier(0.34, 1.56, 0.64, 1) over 0.4 s. The
// curve is steep: a tenth of a second in, the message is fully opaque and
// just past its place (by under 2 px); the remaining 0.3 s only settle that.
//
// The entry is drawn as two held poses, then the message at rest, instead of
// a pose on every display frame. In a web view that renders in software each
// drawn frame costs about 10 ms of CPU, and the widget rotates all day on
// every workstation: a smooth 60 Hz entry was nine tenths of a rotation's
// cost. The first tenth of a second, where the message fades in and visibly
// rises, gets 30 poses a second; the settling of under 2 px is left out, so
// the animation ends when the message reaches its place.
//
// Pure: the page turns these keyframes into a style sheet (feed/message.js).

const ENTRY_MS = 400;
export const RISE_PX = 20;
const START_SCALE = 0.95;

// The moments (as fractions of the entry's 0.4 s) whose pose is shown; each
// pose holds from the previous moment until its own, and after the last one
// the message is at rest.
export const POSE_TIMES = Object.freeze([1 / 12, 3 / 12]);

// How long the animation plays: until the last pose gives way to the rest.
export const PLAYED_MS = Math.round(ENTRY_MS * POSE_TIMES.at(-1));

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
 * Keyframes over the played length with linear timing: each pose holds
 * (step-end) from the previous pose time until its own, and the last
 * keyframe is the message at rest.
 */
export function entryKeyframes(times = POSE_TIMES) {
  const end = times.at(-1);
  const frames = [];
  let start = 0;
  for (const time of times) {
    frames.push({ offset: start / end, easing: 'step-end', ...poseAt(ENTRY_EASING(time)) });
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
  return `@keyframes ${name} { ${frames.join(' ')} }\n` + `.${rowClass} > :first-child { animation: ${name} ${PLAYED_MS}ms linear; }`;
}
