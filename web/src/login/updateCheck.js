// The update offer at start: once, 5 s after the page has loaded, when the
// host offers an updater. A version the user confirmed is not offered again
// for 30 minutes, nor before the program restarts.
import { showConfirm } from '../dialogs/confirm.js';
import { showToast } from '../dialogs/toast.js';
import { KEYS, readText, writeText } from '../storage.js';
import { checkUpdate, installUpdate, relaunchAfterUpdate, updaterPresent } from '../updates/updater.js';

export { targetVersion } from '../updates/updater.js';

export const UPDATE_CHECK_DELAY_MS = 5000;
export const RETRY_GUARD_MS = 1800000;
const RELAUNCH_DELAY_MS = 1500;

export function recentlyAttempted({ sessionFlag, storedTime, now }) {
  if (sessionFlag !== null && sessionFlag !== undefined) return true;
  const time = Number(storedTime) || 0;
  return now - time < RETRY_GUARD_MS;
}

async function install(version) {
  writeText(KEYS.UPDATE_ATTEMPTED_SESSION + version, 'true', { kind: 'session' });
  writeText(KEYS.UPDATE_ATTEMPTED_TIME + version, String(Date.now()));
  showToast(`Descargando e instalando v${version}... Espera un momento.`, 'success');
  try {
    await installUpdate();
  } catch (err) {
    showToast(`Error al instalar: ${err && err.message ? err.message : err}`, 'error');
    return;
  }
  showToast('Instalación completada. Reiniciando...', 'success');
  setTimeout(relaunchAfterUpdate, RELAUNCH_DELAY_MS);
}

export async function checkForUpdateAtStart() {
  if (!updaterPresent()) return;
  try {
    console.log('Comprobando actualizaciones de la aplicación...');
    const { available, version } = await checkUpdate();
    if (!available) return;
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
    showConfirm(
      'Actualización disponible',
      `Existe una nueva versión de ORBIA Rivevurerer (v${version}). ¿Deseas instalarla ahora? La aplicación se reiniciará para completar la actualización.`,
      () => install(version)
    );
  } catch (err) {
    console.error('Error en comprobación de actualización:', err);
  }
}
