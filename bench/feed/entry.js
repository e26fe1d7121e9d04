// Benchmark build of the page: the page as shipped (with its timers scaled,
// see timescale.js), plus a handle on the feed's refresh so the benchmark can
// time it from inside the page, and a count of the messages appended so far.
// With ?report=URL the page also posts its own figures there every second of
// real time, for runs with no automation attached to the browser.
import { realSetInterval } from './timescale.js';
import '../../web/src/main.js';
import { fetchPromotions, processAnswer } from '../../web/src/feed/fetchPromotions.js';

const bench = { fetchPromotions, processAnswer, appended: 0 };
window.__feedBench = bench;

function figures() {
  // A full collection first (Chromium started with --js-flags=--expose-gc).
  if (typeof window.gc === 'function') window.gc();
  return {
    appended: bench.appended,
    heap: performance.memory ? performance.memory.usedJSHeapSize : null,
    nodes: document.getElementsByTagName('*').length,
    frames: document.querySelectorAll('iframe').length,
    history: document.getElementById('chat-history').childElementCount,
  };
}

document.addEventListener('DOMContentLoaded', () => {
  new MutationObserver((records) => {
    for (const r of records) bench.appended += r.addedNodes.length;
  }).observe(document.getElementById('chat-history'), { childList: true });
  const report = new URLSearchParams(window.location.search).get('report');
  if (report) {
    realSetInterval(() => {
      fetch(report, { method: 'POST', body: JSON.stringify(figures()) }).catch(() => {});
    }, 1000);
  }
});
