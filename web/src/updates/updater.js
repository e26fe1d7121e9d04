// The one way the page drives the host's updater: the update offer at
// start, the menu's "Buscar Actualizaciones" and the remote `update` command
// all check, install and relaunch through these functions, which also keep
// the result of each installation for the server.
import { readIdentity } from '../fleet/identity.js';
import { hostOffers } from '../host/bridge.js';
import { noteInstallFailed, noteInstalling } from './results.js';

// The version the last check offered: the one an installation installs.
let offeredVersion = '';

// The manifest's version without one leading "v" or "V".
export function targetVersion(version) {
  return typeof version === 'string' ? version.replace(/^[vV]/, '') : '';
}

// True when the host offers both halves of the updater (only the desktop
// program does).
export function updaterPresent() {
  return !!(hostOffers('updater', 'check') && hostOffers('updater', 'install'));
}

// Asks the host whether an update should be installed, naming this
// workstation (a release may be offered to part of the fleet first).
// Answers { available, version } (version without its leading "v"); rejects
// when the check fails or there is no updater.
export async function checkUpdate() {
  const host = hostOffers('updater', 'check');
  if (!host) throw new Error('El actualizador no está disponible.');
  const { deviceId } = readIdentity();
  const answer = await host.updater.check(deviceId ? { deviceId } : {});
  const available = !!answer && answer.available === true;
  offeredVersion = available ? targetVersion(answer.version) : '';
  return { available, version: offeredVersion };
}

// Downloads, verifies and starts the update the last check offered. The
// real host ends the program once the installer runs, so on success this
// may never settle.
// Its result reaches the server (results.js).
export async function installUpdate() {
  const host = hostOffers('updater', 'install');
  if (!host) throw new Error('El actualizador no está disponible.');
  const version = offeredVersion;
  if (version) noteInstalling(version);
  try {
    await host.updater.install();
  } catch (err) {
    if (version) noteInstallFailed(version, err);
    throw err;
  }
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
