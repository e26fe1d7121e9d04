// The notice shown when the program was started a second time: the host has
// already raised the window; the page says so, asks once more to bring the
// window to the front, and offers a forced restart for a window that still
// cannot be seen.
import { byId, hide, show, svgIcon } from '../dom.js';
import { hostOffers } from '../host/bridge.js';
import { forceRestartApp } from './restart.js';

const SPINNER =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 shrink-0 animate-spin" viewBox="0 0 24 24" fill="none" aria-hidden="true"><circle cx="12" cy="12" r="9" stroke="currentColor" stroke-opacity="0.3" stroke-width="3"/><path d="M21 12a9 9 0 0 0-9-9" stroke="currentColor" stroke-width="3" stroke-linecap="round"/></svg>';

function showAlreadyRunningModal() {
  show(byId('already-running-modal'));
}

function hideAlreadyRunningModal() {
  hide(byId('already-running-modal'));
}

function logFrontFailure(err) {
  console.error('Error al traer la ventana al frente:', err);
}

// The four requests go out one after another without waiting for answers;
// one that fails does not hold back the others.
function bringToFront(host) {
  const requests = [
    () => host.window.unminimize(),
    () => host.window.show(),
    () => host.window.setFocus(),
    () => host.window.setAlwaysOnTop(true),
  ];
  for (const request of requests) {
    try {
      Promise.resolve(request()).catch(logFrontFailure);
    } catch (err) {
      logFrontFailure(err);
    }
  }
}

function onSecondStart() {
  showAlreadyRunningModal();
  const host = hostOffers('window', 'unminimize');
  if (host) bringToFront(host);
}

function onRestartClick(event) {
  const button = event.currentTarget;
  if (button.disabled) return;
  button.disabled = true;
  const label = document.createElement('span');
  label.textContent = 'Reiniciando...';
  button.replaceChildren(svgIcon(SPINNER), label);
  forceRestartApp();
}

export function setupAlreadyRunning() {
  byId('close-already-running-btn')?.addEventListener('click', hideAlreadyRunningModal);
  byId('btn-dismiss-already-running')?.addEventListener('click', hideAlreadyRunningModal);
  byId('btn-restart-from-running-modal')?.addEventListener('click', onRestartClick);

  const host = hostOffers('listen');
  if (!host) return;
  Promise.resolve()
    .then(() => host.listen('single-instance-opened', onSecondStart))
    .catch((err) => console.warn('No se pudo escuchar single-instance-opened:', err));
}
