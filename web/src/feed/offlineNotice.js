// The line above the feed while the server cannot be reached: the page keeps
// trying, and says whether what plays is the stored copy.
import { byId, hide, show } from '../dom.js';

const TEXT_OFFLINE = 'Sin conexión con el servidor — reintentando';
const TEXT_STORED_COPY = 'Se muestra la copia guardada.';

// state: null (reached), 'stored' (playing the offline copy) or 'none'.
export function renderOfflineNotice(state) {
  const notice = byId('feed-offline-notice');
  if (!notice) return;
  if (state === null) {
    hide(notice);
    return;
  }
  byId('feed-offline-text').textContent = TEXT_OFFLINE;
  const copy = byId('feed-offline-copy');
  copy.textContent = TEXT_STORED_COPY;
  if (state === 'stored') show(copy);
  else hide(copy);
  show(notice);
}
