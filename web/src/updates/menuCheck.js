// "Buscar Actualizaciones" in the main menu, for everyone: asks the host's
// updater, installs and relaunches on the user's word. The entry shows
// "Buscando..." while it works and always gets its content back.
import { byId } from '../dom.js';
import { showCustomAlert } from '../dialogs/alert.js';
import { checkUpdate, installUpdate, relaunchAfterUpdate, updaterPresent } from './updater.js';

const TEXT_SEARCHING = 'Buscando...';
const TEXT_UP_TO_DATE = 'Ya cuentas con la versión más reciente.';
const TEXT_NO_UPDATER = 'Las actualizaciones solo funcionan en la aplicación de escritorio.';
const TEXT_FAILED = 'Fallo al buscar actualizaciones.';
const availableText = (version) => `Actualización disponible: versión ${version}. Se instalará ahora.`;

let running = false;

async function search() {
  if (!updaterPresent()) {
    await showCustomAlert(TEXT_NO_UPDATER, 'warning');
    return;
  }
  try {
    const { available, version } = await checkUpdate();
    if (!available) {
      await showCustomAlert(TEXT_UP_TO_DATE, 'success');
      return;
    }
    await showCustomAlert(availableText(version), 'info');
    await installUpdate();
    await relaunchAfterUpdate();
  } catch (err) {
    console.error('Error al buscar actualizaciones:', err);
    await showCustomAlert(TEXT_FAILED, 'error');
  }
}

async function checkUpdatesFromMenu() {
  const entry = byId('check-updates-btn');
  if (running) return;
  running = true;
  const content = entry ? [...entry.childNodes] : [];
  if (entry) {
    entry.disabled = true;
    entry.replaceChildren(TEXT_SEARCHING);
  }
  try {
    await search();
  } finally {
    running = false;
    if (entry) {
      entry.replaceChildren(...content);
      entry.disabled = false;
    }
  }
}

export function setupMenuCheck() {
  byId('check-updates-btn')?.addEventListener('click', checkUpdatesFromMenu);
}
