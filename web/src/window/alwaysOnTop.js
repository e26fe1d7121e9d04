// Keeps the window above the others. The host does this too, but a window
// manager or another program can take the top-most state away at any time,
// so the page asks again on every focus change and every 2 s. Failures are
// of no interest: the next round asks again.
import { hostOffers } from '../host/bridge.js';

export const ALWAYS_ON_TOP_PERIOD_MS = 2000;
export const AFTER_BLUR_AGAIN_MS = 200;

export function ensureAlwaysOnTop() {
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
