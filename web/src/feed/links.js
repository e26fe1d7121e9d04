// What the feed's links do: save an uploaded file, or open an outside page in
// the system browser (a new browser window when the page runs without host).
import { showToast } from '../dialogs/toast.js';
import { hostOffers } from '../host/bridge.js';

/** The file name a download gets: the link's last path segment. */
function downloadName(href) {
  let segment;
  try {
    const path = new URL(href, document.baseURI).pathname;
    segment = decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
  } catch {
    segment = '';
  }
  return segment || 'archivo_original';
}

/** Fetches the link and saves its bytes as a file, with a toast either way. */
export async function downloadFile(href) {
  showToast('Descargando...', 'success');
  try {
    const response = await fetch(href);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const blob = await response.blob();
    const objectUrl = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = objectUrl;
    a.download = downloadName(href);
    a.rel = 'noopener';
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    // The click has handed the bytes over; give the browser a moment first.
    setTimeout(() => URL.revokeObjectURL(objectUrl), 30000);
  } catch (err) {
    console.error('Descarga fallida:', err);
    showToast('Error al descargar el archivo', 'error');
  }
}

const OPENABLE = /^(?:https?:|mailto:)/i;

/** Opens an outside address away from the widget; other schemes are ignored. */
export async function openOutside(href) {
  if (!OPENABLE.test(href)) return;
  const host = hostOffers('shell', 'open');
  if (host) {
    try {
      await host.shell.open(href);
    } catch (err) {
      console.error('No se pudo abrir el enlace:', err);
    }
    return;
  }
  window.open(href, '_blank', 'noopener');
}
