// How the page starts, and the hook points where features plug in.
//
//   onPageReady(fn)          fn runs once the document has loaded, after the
//                            frame (menu, theme, tabs, dialogs) is set up and
//                            before the start-up sequence. Feature modules
//                            call it when main.js imports them.
//   registerFeedLoader(fn)   the feed's fetchPromotions: awaited once at start
//                            (its outcome does not matter), then re-run every
//                            10 minutes for as long as the page lives.
//   registerLoginRestorer(fn) restores a saved login after the first feed
//                            load; awaited before the splash timer starts.
//
// init() is the start-up sequence itself.
import { hideSplash } from './frame/splash.js';

export const FEED_REFRESH_MS = 600000;
export const SPLASH_DELAY_MS = 1500;

const readyHooks = [];
let feedLoader = null;
let loginRestorer = null;

export function onPageReady(fn) {
  readyHooks.push(fn);
}

export function registerFeedLoader(fn) {
  feedLoader = fn;
}

export function registerLoginRestorer(fn) {
  loginRestorer = fn;
}

async function runHook(name, fn) {
  if (typeof fn !== 'function') return;
  try {
    await fn();
  } catch (err) {
    console.error(`Error en ${name}:`, err);
  }
}

export function runPageReadyHooks() {
  for (const fn of readyHooks) {
    try {
      fn();
    } catch (err) {
      console.error('Error al preparar la página:', err);
    }
  }
}

export async function init() {
  await runHook('la primera carga de promociones', feedLoader);
  setInterval(() => {
    runHook('la recarga de promociones', feedLoader);
  }, FEED_REFRESH_MS);
  await runHook('la restauración de la sesión', loginRestorer);
  setTimeout(hideSplash, SPLASH_DELAY_MS);
}
