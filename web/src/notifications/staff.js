// Notifications for whoever is logged in: the bell counts the unread
// notices, the side panel lists them, and a notice about a promotion opens
// it in the editor. The list is asked for every 5 s; only the newest answer
// of this session is drawn, and only when it changed.
import { apiGet, apiPostJsonText } from '../api/client.js';
import { EDIT_PROMOTION, emit } from '../bus.js';
import { byId } from '../dom.js';
import { startSessionPoll } from '../state/polls.js';
import { getCurrentUser, getSessionGeneration, isCurrentSession } from '../state/session.js';
import { changeDetector, latestOnly } from '../ui/latest.js';
import { clickPlan } from './logic.js';
import { buildNotificationPanel, panelOpen, renderBell, renderNotificaciones, slidePanel } from './view.js';

const NOTIFICATIONS_POLL_MS = 5000;
const EDITOR_DELAY_MS = 100;

const load = latestOnly((signal) => apiGet('get_notificaciones.php', { usuario_id: getCurrentUser()?.id }, { signal }));
let changed = changeDetector();
let opening = false;

export async function fetchNotificaciones() {
  if (getCurrentUser() === null) return;
  const generation = getSessionGeneration();
  const result = await load();
  // A failed poll, or an answer for a session that has ended, changes nothing.
  if (!result || !isCurrentSession(generation)) return;
  if (!result.ok || !Array.isArray(result.body.notificaciones)) return;
  const notifs = result.body.notificaciones;
  if (!changed(notifs)) return;
  renderNotificaciones(notifs, { onOpen: openNotice });
}

async function openNotice(notice) {
  const plan = clickPlan(notice);
  if (!plan.acknowledge && plan.promotion === null) return;
  if (opening) return;
  opening = true;
  const generation = getSessionGeneration();
  try {
    if (plan.acknowledge) {
      const result = await apiPostJsonText('leer_notificacion.php', { id: notice.id });
      // Unacknowledged: the click goes no further, the next poll still
      // lists it as unread.
      if (!result.ok || !isCurrentSession(generation)) return;
      fetchNotificaciones();
    }
    if (plan.promotion !== null) {
      byId('tab-management')?.click();
      setTimeout(() => {
        if (isCurrentSession(generation)) emit(EDIT_PROMOTION, { id: plan.promotion });
      }, EDITOR_DELAY_MS);
      slidePanel(false);
    }
  } finally {
    opening = false;
  }
}

function togglePanel() {
  slidePanel(!panelOpen());
}

// The bell is in the page from the start; it only shows while someone is
// logged in.
byId('btn-show-notificaciones')?.addEventListener('click', togglePanel);

// The staff part (plugin/registry.js).
export default {
  feature: 'notifications',
  start() {
    buildNotificationPanel({ onClose: () => slidePanel(false) });
    const stopPoll = startSessionPoll(fetchNotificaciones, NOTIFICATIONS_POLL_MS);
    return () => {
      stopPoll();
      load.cancel();
      slidePanel(false);
      // The next user starts from an empty panel and no badge.
      changed = changeDetector();
      byId('notif-list')?.replaceChildren();
      renderBell(0);
    };
  },
};
