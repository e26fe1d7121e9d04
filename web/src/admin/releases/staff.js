// Publishing releases (tab "Actualizaciones"): the form sends version,
// notes, package and signature; the history lists what was published, and
// a release can be withdrawn (the workstations are no longer offered it).
import { apiGet, apiPostJson, apiPostMultipart, noAnswer } from '../../api/client.js';
import { byId } from '../../dom.js';
import { showCustomAlert } from '../../dialogs/alert.js';
import { showConfirm } from '../../dialogs/confirm.js';
import { getCurrentUser, getSessionGeneration, isAdministrator, isCurrentSession } from '../../state/session.js';
import { runAction } from '../../ui/action.js';
import { latestOnly } from '../../ui/latest.js';
import { SUBMIT_TEXT, buildReleasesPanel, renderUpdates } from './view.js';

const TEXT_PUBLISHED = 'Actualización publicada correctamente';
const TEXT_PUBLISH_FAILED = 'Error al publicar la actualización';

const load = latestOnly((signal) => apiGet('actualizaciones.php', { action: 'list' }, { signal }));

async function fetchUpdates() {
  if (!isAdministrator()) return;
  const generation = getSessionGeneration();
  const result = await load();
  if (!result || !isCurrentSession(generation)) return;
  // Only this list reads the status: an error status changes nothing.
  if (noAnswer(result) || result.status >= 400) {
    console.error('Error fetching updates', result.message);
    return;
  }
  const releases = result.ok && Array.isArray(result.body.actualizaciones) ? result.body.actualizaciones : [];
  renderUpdates(releases, { onWithdraw: withdrawRelease });
}

function withdrawRelease(release, button) {
  showConfirm('Retirar actualización',
    `¿Retirar la versión ${release.version}? Los equipos dejarán de recibirla y se les ofrecerá la anterior publicada, si la hay. El número de versión no podrá volver a usarse.`,
    async () => {
      const r = await runAction(button, () => apiPostJson('actualizaciones.php', { id: String(release.id) }, { query: { action: 'withdraw' } }), {
        success: true, refused: 'No se pudo retirar la actualización.', network: 'Error de red',
      });
      // A refusal (withdrawn meanwhile elsewhere) reloads too.
      if (r) fetchUpdates();
    });
}

let publishing = false;

async function onSubmit(event) {
  event.preventDefault();
  if (publishing) return;
  const form = event.currentTarget;
  const button = byId('update-submit');
  publishing = true;
  button.textContent = 'Subiendo...';
  button.disabled = true;
  try {
    const user = getCurrentUser();
    const result = await apiPostMultipart('actualizaciones.php', {
      version: byId('update-version').value,
      notas: byId('update-notes').value,
      zip: byId('update-zip').files[0] || null,
      firma: byId('update-sig').value,
      user_id: user && user.id !== undefined ? user.id : '',
    }, { query: { action: 'create' } });
    // The alert stays until "Aceptar"; the button comes back at once.
    if (result.ok) {
      showCustomAlert(TEXT_PUBLISHED, 'success');
      form.reset();
      fetchUpdates();
    } else if (noAnswer(result)) {
      showCustomAlert('Error de red', 'error');
    } else {
      showCustomAlert(result.message || TEXT_PUBLISH_FAILED, 'error');
    }
  } finally {
    publishing = false;
    button.textContent = SUBMIT_TEXT;
    button.disabled = false;
  }
}

// The staff part (plugin/registry.js).
export default {
  feature: 'releases',
  load: fetchUpdates,
  start() {
    buildReleasesPanel({ onSubmit });
    return () => load.cancel();
  },
};
