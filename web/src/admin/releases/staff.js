// Publishing releases (tab "Actualizaciones"): the form sends version,
// notes, package, signature and who is offered it first; the history lists
// what was published with each rollout's results, and a rollout can be
// widened, paused, resumed or withdrawn (the workstations are then offered
// the previous release).
import { apiGet, apiPostJson, apiPostMultipart, noAnswer } from '../../api/client.js';
import { byId } from '../../dom.js';
import { showCustomAlert } from '../../dialogs/alert.js';
import { showConfirm } from '../../dialogs/confirm.js';
import { getCurrentUser, getSessionGeneration, isAdministrator, isCurrentSession } from '../../state/session.js';
import { followTargetChoices, reloadTargetChoices } from '../../targets/choices.js';
import { runAction } from '../../ui/action.js';
import { latestOnly } from '../../ui/latest.js';
import { publishRollout, rolloutOf, widening } from './logic.js';
import { SUBMIT_TEXT, buildReleasesPanel, publishChoices, renderSiteChoices, renderUpdates, showReach } from './view.js';

const TEXT_PUBLISHED = 'Actualización publicada correctamente';
const TEXT_PUBLISHED_PART = 'Actualización publicada para una parte de los equipos';
const TEXT_PUBLISH_FAILED = 'Error al publicar la actualización';

const load = latestOnly((signal) => apiGet('actualizaciones.php', { action: 'list' }, { signal }));

let shown = [];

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
  shown = releases;
  renderUpdates(shown, HANDLERS);
}

const rolloutCall = (action, fields) => apiPostJson('actualizaciones.php', fields, { query: { action } });

async function runRollout(button, action, fields, refused) {
  const r = await runAction(button, () => rolloutCall(action, fields), { success: true, refused, network: 'Error de red' });
  // A refusal (changed meanwhile elsewhere) reloads too.
  if (r) fetchUpdates();
}

function widenRollout(release, choice, button) {
  const current = rolloutOf(release);
  const w = widening(current, choice);
  if (w.problem) {
    showCustomAlert(w.problem, 'warning');
    return;
  }
  const sitesText =
    w.nuevasSedes.length > 0 ? ` y a ${w.nuevasSedes.length === 1 ? 'una sede más' : `${w.nuevasSedes.length} sedes más`}` : '';
  showConfirm(
    'Ampliar distribución',
    `¿Ofrecer la versión ${release.version} al ${w.porcentaje} % de los equipos${sitesText}? Los equipos que ya la tenían ofrecida la siguen teniendo.`,
    () => runRollout(button, 'widen', { id: String(release.id), ...w.fields }, 'No se pudo ampliar la distribución.')
  );
}

function pauseRollout(release, button) {
  runRollout(button, 'pause', { id: String(release.id) }, 'No se pudo pausar la distribución.');
}

function resumeRollout(release, button) {
  const resume = () => runRollout(button, 'resume', { id: String(release.id) }, 'No se pudo reanudar la distribución.');
  if (rolloutOf(release).estado !== 'detenida') {
    resume();
    return;
  }
  showConfirm(
    'Reanudar distribución',
    `La versión ${release.version} se detuvo porque fallaron demasiados equipos. ¿Reanudarla? Se detendrá otra vez con el siguiente fallo.`,
    resume
  );
}

function withdrawRelease(release, button) {
  showConfirm(
    'Retirar actualización',
    `¿Retirar la versión ${release.version}? Los equipos dejarán de recibirla y se les ofrecerá la anterior publicada, si la hay. El número de versión no podrá volver a usarse.`,
    () => runRollout(button, 'withdraw', { id: String(release.id) }, 'No se pudo retirar la actualización.')
  );
}

const HANDLERS = { onWiden: widenRollout, onPause: pauseRollout, onResume: resumeRollout, onWithdraw: withdrawRelease };

let publishing = false;

async function onSubmit(event) {
  event.preventDefault();
  if (publishing) return;
  const form = event.currentTarget;
  const button = byId('update-submit');
  publishing = true;
  const rollout = publishRollout(publishChoices());
  if (rollout.problem) {
    publishing = false;
    showCustomAlert(rollout.problem, 'warning');
    return;
  }
  button.textContent = 'Subiendo...';
  button.disabled = true;
  try {
    const user = getCurrentUser();
    const result = await apiPostMultipart(
      'actualizaciones.php',
      {
        version: byId('update-version').value,
        notas: byId('update-notes').value,
        zip: byId('update-zip').files[0] || null,
        firma: byId('update-sig').value,
        user_id: user && user.id !== undefined ? user.id : '',
        ...rollout.fields,
      },
      { query: { action: 'create' } }
    );
    // The alert stays until "Aceptar"; the button comes back at once.
    if (result.ok) {
      showCustomAlert(rollout.fields.porcentaje === '100' ? TEXT_PUBLISHED : TEXT_PUBLISHED_PART, 'success');
      form.reset();
      showReach();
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
  load() {
    reloadTargetChoices();
    return fetchUpdates();
  },
  start() {
    buildReleasesPanel({ onSubmit });
    // The cards name the sites too.
    const unfollow = followTargetChoices((choices) => {
      renderSiteChoices(choices.sedes);
      if (shown.length > 0) renderUpdates(shown, HANDLERS);
    });
    return () => {
      unfollow();
      shown = [];
      load.cancel();
    };
  },
};
