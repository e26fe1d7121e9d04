// The promotion feed: its set-up wires the feed's clicks once, on the
// history as a whole, so messages carry no listeners of their own beyond
// their image's load. (feature.js plugs it into the page's start-up.)
import { openLightbox } from '../dialogs/lightbox.js';
import { followEndOnResize, historyElement } from './history.js';
import { closeAllMenus, toggleMenu } from './actionMenu.js';
import { downloadFile, openOutside } from './links.js';
import { fetchPromotions } from './fetchPromotions.js';
import { openReportModal, setupReportDialog } from './reportDialog.js';
import { setupViewCounting } from './views/index.js';
import { setupEmbedWatch } from './embeds/index.js';

function onHistoryClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;

  const menuButton = target.closest('.action-menu-btn');
  if (menuButton) {
    toggleMenu(menuButton);
    return;
  }
  const download = target.closest('.btn-download');
  if (download) {
    event.preventDefault();
    closeAllMenus();
    downloadFile(download.href);
    return;
  }
  const original = target.closest('.btn-open-original');
  if (original) {
    event.preventDefault();
    closeAllMenus();
    openOutside(original.href);
    return;
  }
  const report = target.closest('.btn-report');
  if (report) {
    closeAllMenus();
    openReportModal(report.closest('.action-menu').dataset.promoId);
    return;
  }
  const zoomable = target.closest('.img-zoom');
  if (zoomable) {
    // A message may show a small copy; the viewer gets the larger one.
    openLightbox(zoomable.dataset.full || zoomable.currentSrc || zoomable.src);
    return;
  }
  // Links inside promotion texts must not take the widget itself elsewhere.
  const link = target.closest('.msg-text a[href]');
  if (link) {
    event.preventDefault();
    openOutside(link.href);
  }
}

export function setupFeed() {
  followEndOnResize();
  historyElement()?.addEventListener('click', onHistoryClick);
  document.addEventListener('click', (event) => {
    const inMenu = event.target instanceof Element && event.target.closest('.action-menu');
    if (!inMenu) closeAllMenus();
  });
  setupReportDialog(() => fetchPromotions());
  setupViewCounting();
  setupEmbedWatch();
}
