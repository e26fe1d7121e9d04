// The page: its frame (menu, theme, tabs, dialogs) and its features, started
// once the document is parsed. The embedding guard must stay the first
// import: inside a frame it aborts the script before anything else.
import './frame/guard.js';
import { byId } from './dom.js';
import { setupNoBrowserMenu } from './frame/browserMenu.js';
import { setupErrorFilter } from './frame/errorFilter.js';
import { setupManual } from './frame/manual.js';
import { setupTheme } from './frame/theme.js';
import { setupImageSize } from './frame/imageSize.js';
import { setupMenu } from './frame/menu.js';
import { setupMotionPause } from './frame/motion.js';
import { watchSessionLock } from './host/bridge.js';
import { setupLightbox } from './dialogs/lightbox.js';
import { setAppVersion } from './frame/version.js';
import { startFeatures } from './plugin/page.js';
// Every feature, one line each.
import './features.js';

/** Starts the page; `hooks` replaces steps of the start-up sequence (see startup.js). */
export function startPage(hooks) {
  setupNoBrowserMenu();
  setupErrorFilter();
  setupMotionPause(document, watchSessionLock);
  setupManual();
  setupTheme();
  setupImageSize();
  setupMenu();
  setupLightbox();
  // "Actualizar Datos": every state of the page starts again.
  byId('refresh-btn')?.addEventListener('click', () => window.location.reload());
  startFeatures(hooks);
  setAppVersion();
}

// The bundle is an ES module: it runs once the document is parsed. Starting
// from a microtask lets every module of the bundle (a test entry's too)
// finish its own set-up first.
export function whenParsed(fn) {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', fn, { once: true });
  } else {
    queueMicrotask(fn);
  }
}
