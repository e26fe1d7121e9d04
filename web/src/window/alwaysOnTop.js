// Keeps the window above the others. The host does this too, but a window
// manager or another program can take the top-most state away at any time,
// so the page asks again on every focus change and every 2 s. Failures are
// of no interest: the next round asks again.
import { hostOffers } from '../host/bridge.js';

const ALWAYS_ON_TOP_PERIOD_MS = 2000;
const AFTER_BLUR_AGAIN_MS = 200;

function ensureAlwaysOnTop() {
  const host = hostOffers('window', 'setAlwaysOnTop');
  if (!host) return;
  try {
    Promise.resolve(host.window.setAlwaysOnTop(true)).catch(() => {});
  } catch {
    // Ignored, see above.
  }
}

export function setupAlwaysOnTop() {
  if (!hostOffers('window', 'setAlwaysOnTop')) return;
  ensureAlwaysOnTop();
  window.addEventListener('blur', () => {
    ensureAlwaysOnTop();
    // Some window managers restack only after the focus has moved on.
    setTimeout(ensureAlwaysOnTop, AFTER_BLUR_AGAIN_MS);
  });
  window.addEventListener('focus', ensureAlwaysOnTop);
  document.addEventListener('visibilitychange', ensureAlwaysOnTop);
  setInterval(ensureAlwaysOnTop, ALWAYS_ON_TOP_PERIOD_MS);
}

// Alerts and reminders that must be read bring the widget above everything,
// a fullscreen program with the focus included, while they show. Each holder
// (`alert`, `reminder`) asks once; the host returns to normal once the last
// one has let go.
const frontHolders = new Set();

function askAboveFullscreen(flag) {
  const host = hostOffers('window', 'setAboveFullscreen');
  if (!host) return;
  Promise.resolve()
    .then(() => host.window.setAboveFullscreen(flag))
    .catch(() => {});
}

export function holdInFront(holder) {
  if (frontHolders.has(holder)) return;
  frontHolders.add(holder);
  if (frontHolders.size === 1) askAboveFullscreen(true);
}

export function releaseFront(holder) {
  if (!frontHolders.delete(holder)) return;
  if (frontHolders.size === 0) askAboveFullscreen(false);
}
