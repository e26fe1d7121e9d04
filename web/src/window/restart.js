// Restarting from the page. Every relaunch the page asks for goes through
// the strip release first: a desktop strip left reserved would keep other
// windows narrow after the widget has gone. `force_relaunch` needs no release
// from the page, the host releases the dock itself.
import { hostOffers } from '../host/bridge.js';

const WRAPPED = Symbol('orbia.relaunchReleasesDock');

// Replaces orbiaHost.process.relaunch by one that first sends undock_window
// (a failure does not stop the relaunch).
export function wrapRelaunch() {
  const host = hostOffers('process', 'relaunch');
  if (!host || host.process.relaunch[WRAPPED]) return;
  const original = host.process.relaunch;
  const relaunch = async function relaunch(...args) {
    if (typeof host.invoke === 'function') {
      try {
        await host.invoke('undock_window');
      } catch (err) {
        console.warn('undock_window:', err);
      }
    }
    return original.apply(this, args);
  };
  relaunch[WRAPPED] = true;
  host.process.relaunch = relaunch;
}

// force_relaunch, else the (dock-releasing) relaunch, else a page reload.
// The host ends this process on success, so a successful step never returns.
export async function forceRestartApp() {
  const commands = hostOffers('invoke');
  if (commands) {
    try {
      await commands.invoke('force_relaunch');
      return;
    } catch (err) {
      console.warn('force_relaunch:', err);
    }
  }
  const relauncher = hostOffers('process', 'relaunch');
  if (relauncher) {
    try {
      await relauncher.process.relaunch();
      return;
    } catch (err) {
      console.warn('No se pudo reiniciar el programa:', err);
    }
  }
  window.location.reload();
}
