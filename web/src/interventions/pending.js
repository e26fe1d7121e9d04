// Administrators' list of pending intervention requests and the badge on
// "Máquinas". Reloaded when the tab opens, after every answer, when a new
// request is announced, and by a slow poll; only the newest answer counts
// and an unchanged answer is not redrawn. Failures change nothing.
import { apiGet } from '../api/client.js';
import { showToast } from '../dialogs/toast.js';
import { isAdministrator, isCurrentSession, getSessionGeneration } from '../state/session.js';
import { changeDetector, latestOnly } from '../ui/latest.js';
import { badgeCount, pendingBoxShown, renderInterventions, setInterventionBadge } from '../admin/devices/view.js';

const request = latestOnly((signal) => apiGet('get_intervenciones.php', {}, { signal }));
let changed = changeDetector();

export async function loadIntervenciones() {
  const generation = getSessionGeneration();
  const result = await request();
  if (result === null || !result.ok || !isCurrentSession(generation)) return;
  const items = Array.isArray(result.body.data) ? result.body.data : [];
  setInterventionBadge(items.length);
  if (changed(items)) renderInterventions(items);
}

// nueva_intervencion, for staff pages.
export function announceIntervention(payload) {
  showToast(`Nueva solicitud de intervención de ${payload.user_code}`, 'info');
  if (!isAdministrator()) return;
  if (!pendingBoxShown()) setInterventionBadge(badgeCount() + 1);
  loadIntervenciones();
}

// At logout: drop what is in flight and forget the drawn list.
export function resetInterventions() {
  request.cancel();
  changed = changeDetector();
  setInterventionBadge(0);
  renderInterventions([]);
}
