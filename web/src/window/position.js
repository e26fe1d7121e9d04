// Where the widget lives on the screen: docked as a strip along the left or
// right edge (other windows keep clear of it) or floating. The host keeps
// nothing across runs, so the stored side is sent again at every start.
import { sweetAlert } from '../vendor.js';
import { byId } from '../dom.js';
import { hostOffers } from '../host/bridge.js';
import { closeMenu } from '../frame/menu.js';
import { isRegistered, readIdentity } from '../fleet/identity.js';
import { showPositionPrompt } from './positionPrompt.js';

export const DOCK_KEY = 'orbia_posicion_pantalla';
const FIRST_RUN_PROMPT_DELAY_MS = 2300;

// The side in force: the stored value read at start, then every choice.
// null until the user has chosen once.
let sideInForce = null;
let openPrompt = null;

// Storage may be unavailable; the position then lives in memory only.
function readStoredSide() {
  try {
    return window.localStorage.getItem(DOCK_KEY);
  } catch {
    return null;
  }
}

function storeSide(lado) {
  try {
    window.localStorage.setItem(DOCK_KEY, lado);
  } catch {
    // Kept in memory for this run.
  }
}

export function orbiaDockActivo() {
  return sideInForce === 'left' || sideInForce === 'right';
}

// Applies and stores a side. The returned promise settles once the host has
// answered and never rejects: a refused dock keeps the stored choice.
function aplicarPosicion(lado) {
  sideInForce = lado;
  storeSide(lado);
  const host = hostOffers('invoke');
  if (!host) return Promise.resolve();
  return Promise.resolve()
    .then(() => host.invoke('dock_window', { edge: lado }))
    .then(
      () => undefined,
      (err) => console.warn('dock_window:', err)
    );
}

// Shows the prompt (when the dialog library loaded) and applies the answer.
// Resolves to the side applied, or null when no prompt could be shown.
function preguntarPosicion() {
  if (openPrompt) return openPrompt;
  const swal = sweetAlert();
  if (!swal || typeof swal.fire !== 'function') return Promise.resolve(null);
  openPrompt = showPositionPrompt(swal)
    .then(
      async (side) => {
        await aplicarPosicion(side);
        return side;
      },
      (err) => {
        console.warn('No se pudo mostrar la pregunta de posición:', err);
        return null;
      }
    )
    .finally(() => {
      openPrompt = null;
    });
  return openPrompt;
}

// Runs `fn` once `element` has the class `hidden`.
function onceHidden(element, fn) {
  const observer = new MutationObserver(() => {
    if (!element.classList.contains('hidden')) return;
    observer.disconnect();
    fn();
  });
  observer.observe(element, { attributes: true, attributeFilter: ['class'] });
}

function askOnFirstRun() {
  // A workstation without a name is asked for it first, alone. Once it is
  // kept the page starts again, and asks this then; where it could not be
  // kept, this comes right after.
  const registration = byId('register-device-modal');
  if (registration && !registration.classList.contains('hidden')) {
    onceHidden(registration, () => {
      if (!isRegistered(readIdentity())) askOnFirstRun();
    });
    return;
  }
  // The user may have chosen from the menu in the meantime.
  if (sideInForce === null) preguntarPosicion();
}

export function setupPosition() {
  window.orbiaDockActivo = orbiaDockActivo;
  byId('btn-posicion-pantalla')?.addEventListener('click', () => {
    closeMenu();
    preguntarPosicion();
  });

  sideInForce = readStoredSide();
  // Docking and its first-run question need a host that can run commands
  // (the widget's own always can; a plain browser has no host at all).
  if (!hostOffers('invoke')) return;
  if (orbiaDockActivo()) {
    aplicarPosicion(sideInForce);
  } else if (sideInForce === null) {
    setTimeout(askOnFirstRun, FIRST_RUN_PROMPT_DELAY_MS);
  }
}
