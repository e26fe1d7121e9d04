// Test build of the page: as shipped, plus handles on the page events the
// editor answers to and raises, and on the feed's list.
import '../fixtures/harness.js';
import { EDIT_PROMOTION, PROMOTIONS_CHANGED, emit, on } from '../../../web/src/bus.js';
import { getActivePromos } from '../../../web/src/feed/state.js';
import { PROMOTIONS_REFRESHED } from '../../../web/src/feed/fetchPromotions.js';

window.promoChanged = [];
on(PROMOTIONS_CHANGED, (detail) => window.promoChanged.push(detail));
window.feedPasses = 0;
window.addEventListener(PROMOTIONS_REFRESHED, () => {
  window.feedPasses += 1;
});
// Every state the progress dialog showed, in order, also those replaced
// within one task: each showing sets the title, the detail and then the
// status, so the texts are read from the nodes each change put in.
window.progressLog = [];
const progress = {};
new MutationObserver((records) => {
  for (const r of records) {
    const field = r.target.id && r.target.id.replace('upload-progress-', '');
    if (!['title', 'detail', 'status'].includes(field) || r.addedNodes.length === 0) continue;
    progress[field] = r.addedNodes[0].textContent;
    if (field !== 'status') continue;
    const entry = [progress.title, progress.detail, progress.status].join(' | ');
    if (window.progressLog[window.progressLog.length - 1] !== entry) window.progressLog.push(entry);
  }
}).observe(document.body, { subtree: true, childList: true });

window.orbiaPromos = {
  edit: (id) => emit(EDIT_PROMOTION, { id }),
  create: () => emit(EDIT_PROMOTION, { id: null }),
  activeCount: () => getActivePromos().length,
  activeIds: () => getActivePromos().map((p) => String(p.id)),
  activeTitles: () => Object.fromEntries(getActivePromos().map((p) => [String(p.id), p.titulo])),
};
