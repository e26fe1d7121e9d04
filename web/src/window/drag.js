// The title bar moves the frameless window: a press of the primary button
// alone on `drag-region` hands the move to the host. A docked strip stays put.
// The reminder circles inside the region stop their presses themselves.
import { byId } from '../dom.js';
import { hostOffers } from '../host/bridge.js';
import { orbiaDockActivo } from './position.js';

const PRIMARY_ONLY = 1;

function docked() {
  const check = typeof window.orbiaDockActivo === 'function' ? window.orbiaDockActivo : orbiaDockActivo;
  return check() === true;
}

function onPress(event) {
  if (event.buttons !== PRIMARY_ONLY) return;
  const host = hostOffers('window', 'startDragging');
  if (!host || docked()) return;
  Promise.resolve()
    .then(() => host.window.startDragging())
    .catch((err) => console.warn('No se pudo mover la ventana:', err));
}

export function setupDragRegion() {
  byId('drag-region')?.addEventListener('mousedown', onPress);
}
