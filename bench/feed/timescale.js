// Benchmark only: runs the page's timers faster (or slower) by the factor
// given as ?timescale=N, so a rotation of one-second promotions can be driven
// at a few milliseconds per message with the page otherwise as shipped.
export const realSetInterval = window.setInterval.bind(window);

const scale = Number(new URLSearchParams(window.location.search).get('timescale')) || 1;
if (scale !== 1) {
  const { setTimeout: realTimeout, setInterval: realInterval } = window;
  window.setTimeout = (fn, ms = 0, ...args) => realTimeout(fn, ms / scale, ...args);
  window.setInterval = (fn, ms = 0, ...args) => realInterval(fn, ms / scale, ...args);
}
