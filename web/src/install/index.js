// The installable web application, for the page when it is opened from a
// web server in a browser: the service worker (registered only from http(s)
// origins; the desktop program's own origin has none) and the browser's
// install offer behind the menu entry "Instalar App".
import { byId, hide, show } from '../dom.js';

let offer = null; // the browser's kept install offer

function servedOverHttp(protocol) {
  return protocol === 'http:' || protocol === 'https:';
}

function registerServiceWorker() {
  if (!servedOverHttp(window.location.protocol) || !('serviceWorker' in navigator)) return;
  navigator.serviceWorker
    .register('sw.js')
    .then((registration) => registration.update().catch(() => {}))
    .catch((err) => console.log('SW Registration failed: ', err));
}

async function installApp() {
  hide(byId('pwa-install-container'));
  const kept = offer;
  if (!kept) return;
  offer = null;
  try {
    await kept.prompt();
    const choice = await kept.userChoice;
    console.log(`User response to the install prompt: ${choice ? choice.outcome : ''}`);
  } catch (err) {
    console.error('No se pudo mostrar la instalación:', err);
  }
}

export function setupInstallOffer() {
  window.addEventListener('beforeinstallprompt', (event) => {
    // Kept for the menu entry instead of the browser's own banner.
    event.preventDefault();
    offer = event;
    show(byId('pwa-install-container'));
  });
  byId('install-app-btn')?.addEventListener('click', installApp);
  registerServiceWorker();
}
