// The version line of the menu: the host's program version; without a host
// (or when asking fails) the document's own "Cargando..." stays.
import { byId } from '../dom.js';
import { hostVersion } from '../host/bridge.js';

export async function setAppVersion() {
  const display = byId('app-version-display');
  if (!display) return;
  try {
    const version = await hostVersion();
    if (version !== null && version !== undefined && version !== '') display.textContent = String(version);
  } catch (err) {
    console.error('No se pudo leer la versión del programa:', err);
  }
}
