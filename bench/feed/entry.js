// Benchmark build of the page: the page as shipped (with its timers scaled,
// see timescale.js), plus a handle on the feed's refresh so the benchmark can
// time it from inside the page, and a count of the messages appended so far.
import './timescale.js';
import '../../web/src/main.js';
import { fetchPromotions, processAnswer } from '../../web/src/feed/index.js';

window.__feedBench = { fetchPromotions, processAnswer, appended: 0 };

document.addEventListener('DOMContentLoaded', () => {
  const box = document.getElementById('chat-history');
  new MutationObserver((records) => {
    for (const r of records) window.__feedBench.appended += r.addedNodes.length;
  }).observe(box, { childList: true });
});
