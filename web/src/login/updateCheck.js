// The update offer at start: once, 5 s after the page has loaded, when the
// host offers an updater. A version the user confirmed is not offered again
// for 30 minutes, nor before the program restarts.
import { showConfirm } from '../dialogs/confirm.js';
import { showToast } from '../dialogs/toast.js';
import { hostOffers } from '../host/bridge.js';
import { KEYS, readText, writeText } from '../storage.js';

export const UPDATE_CHECK_DELAY_MS = 5000;
export const RETRY_GUARD_MS = 1800000;
export const RELAUNCH_DELAY_MS = 1500;

// The manifest's version without one leading "v" or "V".
export function targetVersion(version) {
  return typeof version === 'string' ? version.replace(/^[vV]/, '') : '';
}

export function recentlyAttempted({ sessionFlag, storedTime, now }) {
  if (sessionFlag !== null && sessionFlag !== undefined) return true;
  const time = Number(storedTime) || 0;
  return now - time < RETRY_GUARD_MS;
}

async function install(host, version) {
  writeText(KEYS.UPDATE_ATTEMPTED_SESSION + version, 'true', { kind: 'session' });
  writeText(KEYS.UPDATE_ATTEMPTED_TIME + version, String(Date.now()));
  showToast(`Descargando e instalando v${version}... Espera un momento.`, 'success');
  try {
    await host.updater.install();
  } catch (err) {
    showToast(`Error al instalar: ${err && err.message ? err.message : err}`, 'error');
    return;
  }
  showToast('Instalación completada. Reiniciando...', 'success');
  setTimeout(async () => {
    try {
      await hostOffers('process', 'relaunch').process.relaunch();
    } catch (err) {
      console.warn('No se pudo reiniciar tras la actualización:', err);
      const exiter = hostOffers('process', 'exit');
      if (exiter) exiter.process.exit(0);
    }
  }, RELAUNCH_DELAY_MS);
}

export async function checkForUpdateAtStart() {
  const host = hostOffers('updater', 'check');
  if (!host || !hostOffers('updater', 'install')) return;
  try {
    console.log('Comprobando actualizaciones de la aplicación...');
    const answer = await host.updater.check();
    if (!answer || answer.available !== true) return;
    const version = targetVersion(answer.version);
    console.log('Actualización detectada:', version);
    const guard = {
      sessionFlag: readText(KEYS.UPDATE_ATTEMPTED_SESSION + version, { kind: 'session' }),
      storedTime: readText(KEYS.UPDATE_ATTEMPTED_TIME + version),
      now: Date.now(),
    };
    if (recentlyAttempted(guard)) {
      console.warn(`La actualización a v${version} ya fue intentada recientemente. Omitiendo notificación automática.`);
      return;
    }
    showConfirm('Actualización disponible',
      `Existe una nueva versión de ORBIA Rivevurerer (v${version}). ¿Deseas instalarla ahora? La aplicación se reiniciará para completar la actualización.`,
      () => install(host, version));
  } catch (err) {
    console.error('Error en comprobación de actualización:', err);
  }
}
