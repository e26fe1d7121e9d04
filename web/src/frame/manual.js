// The user manual: the site root's /manual/ page, in the system browser when
// the host can open one, else in a new browser window.
import { API_BASE_URL } from '../config.js';
import { byId } from '../dom.js';
import { hostOffers } from '../host/bridge.js';

export const MANUAL_URL = API_BASE_URL.replace(/\/api\/?$/, '/manual/');

function openManual() {
  const host = hostOffers('shell', 'open');
  if (!host) {
    window.open(MANUAL_URL, '_blank', 'noopener');
    return;
  }
  Promise.resolve()
    .then(() => host.shell.open(MANUAL_URL))
    .catch((err) => console.warn('No se pudo abrir el manual:', err));
}

export function setupManual() {
  byId('manual-btn')?.addEventListener('click', openManual);
}
