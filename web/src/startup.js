// The page's start-up sequence, with the two steps features give it (see
// plugin/registry.js):
//
//   feedLoader     the feed's fetchPromotions: awaited once at start (its
//                  outcome does not matter), then re-run every 10 minutes for
//                  as long as the page lives.
//   loginRestorer  restores a saved login after the first feed load;
//                  awaited before the splash timer starts.
import { hideSplash } from './frame/splash.js';

const FEED_REFRESH_MS = 600000;
const SPLASH_DELAY_MS = 1500;

async function runHook(name, fn) {
  if (typeof fn !== 'function') return;
  try {
    await fn();
  } catch (err) {
    console.error(`Error en ${name}:`, err);
  }
}

export async function init({ feedLoader = null, loginRestorer = null } = {}) {
  await runHook('la primera carga de promociones', feedLoader);
  setInterval(() => {
    runHook('la recarga de promociones', feedLoader);
  }, FEED_REFRESH_MS);
  await runHook('la restauración de la sesión', loginRestorer);
  setTimeout(hideSplash, SPLASH_DELAY_MS);
}
