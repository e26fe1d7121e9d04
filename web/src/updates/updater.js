// The one way the page drives the host's updater: the update offer at
// start, the menu's "Buscar Actualizaciones" and the remote `update` command
// all check, install and relaunch through these functions.
import { hostOffers } from '../host/bridge.js';

// The manifest's version without one leading "v" or "V".
export function targetVersion(version) {
  return typeof version === 'string' ? version.replace(/^[vV]/, '') : '';
}

// True when the host offers both halves of the updater (only the desktop
// program does).
export function updaterPresent() {
  return !!(hostOffers('updater', 'check') && hostOffers('updater', 'install'));
}

// Asks the host whether an update should be installed. Answers
// { available, version } (version without its leading "v"); rejects when the
// check fails or there is no updater.
export async function checkUpdate() {
  const host = hostOffers('updater', 'check');
  if (!host) throw new Error('El actualizador no está disponible.');
  const answer = await host.updater.check();
  const available = !!answer && answer.available === true;
  return { available, version: available ? targetVersion(answer.version) : '' };
}

// Downloads, verifies and starts the update the last check offered. The
// real host ends the program once the installer runs, so on success this
// may never settle.
export async function installUpdate() {
  const host = hostOffers('updater', 'install');
  if (!host) throw new Error('El actualizador no está disponible.');
  await host.updater.install();
}

// Relaunches after an installation (the page's relaunch releases the dock
// first, window/restart.js); when that fails the program ends, so the
// installer's new version starts next time instead of this one running on.
export async function relaunchAfterUpdate() {
  try {
    const host = hostOffers('process', 'relaunch');
    if (!host) throw new Error('Sin reinicio');
    await host.process.relaunch();
  } catch (err) {
    console.warn('No se pudo reiniciar tras la actualización:', err);
    const exiter = hostOffers('process', 'exit');
    if (exiter) await exiter.process.exit(0);
  }
}
