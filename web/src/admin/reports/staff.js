// Report review (tab "Reportes"), for administrators: the list refreshes
// every 10 s while one is logged in, when the tab opens and after every
// action; only the newest answer is drawn, and only when it changed.
import { apiGet, apiPostJsonText, noAnswer } from '../../api/client.js';
import { byId, hide, show } from '../../dom.js';
import { showConfirm } from '../../dialogs/confirm.js';
import { openLightbox } from '../../dialogs/lightbox.js';
import { showToast } from '../../dialogs/toast.js';
import { fetchPromotions } from '../../feed/fetchPromotions.js';
import { startSessionPoll } from '../../state/polls.js';
import { getCurrentUser, getSessionGeneration, isAdministrator, isCurrentSession } from '../../state/session.js';
import { runAction } from '../../ui/action.js';
import { changeDetector, latestOnly } from '../../ui/latest.js';
import { ACTION_SCRIPTS, actionBody } from './logic.js';
import { buildRejectDialog, buildReportsPanel, renderBadge, renderReportes, setCardBusy } from './view.js';

const REPORTS_POLL_MS = 10000;

const load = latestOnly((signal) => apiGet('get_reportes.php', { requester_id: getCurrentUser()?.id }, { signal }));
let changed = changeDetector();
let shown = [];
const busy = new Set(); // report ids whose request is running

const handlers = {
  onAction: (action, report, card) => (action === 'rechazar' ? openRejectDialog(report) : changeState(action, report, card)),
  onDelete: deleteReport,
  onZoom: openLightbox,
};

function redraw() {
  renderReportes(shown, handlers, busy);
}

async function fetchReportes() {
  if (!isAdministrator()) return;
  const generation = getSessionGeneration();
  const result = await load();
  if (!result || !isCurrentSession(generation)) return;
  if (!result.ok || !Array.isArray(result.body.reportes)) return;
  if (!changed(result.body.reportes)) return;
  shown = result.body.reportes;
  redraw();
}

// Runs one request for a report with its card's buttons off meanwhile.
async function withCardBusy(report, card, work) {
  const id = String(report.id);
  busy.add(id);
  setCardBusy(card, true);
  try {
    return await work();
  } finally {
    busy.delete(id);
    // The card may have been redrawn meanwhile: the one on screen now.
    const current = byId('reportes-list')?.querySelector(`.report-card[data-id="${CSS.escape(id)}"]`);
    if (current) setCardBusy(current, false);
  }
}

async function changeState(action, report, card) {
  const button = card.querySelector(`[data-action="${action}"]`);
  const result = await withCardBusy(report, card, () =>
    runAction(button, () => apiPostJsonText(ACTION_SCRIPTS[action], actionBody(getCurrentUser(), report.id)), {
      success: true,
      refused: 'No se pudo actualizar el reporte.',
      network: 'Error de red',
    })
  );
  if (!result?.ok) return;
  fetchReportes();
  // Solving may have changed the promotion.
  if (action === 'solucionar') fetchPromotions();
}

function deleteReport(report, card) {
  showConfirm('Eliminar Reporte', '¿Eliminar permanentemente este reporte de la base de datos?', async () => {
    const button = card.querySelector('.report-delete');
    const result = await withCardBusy(report, card, () =>
      runAction(button, () => apiPostJsonText('delete_reporte.php', actionBody(getCurrentUser(), report.id)), { quiet: true })
    );
    if (!result) return;
    if (result.ok) {
      showToast('Reporte eliminado', 'success');
      fetchReportes();
    } else if (!noAnswer(result)) {
      showToast(result.message || 'No se pudo eliminar el reporte.', 'error');
    } else {
      console.error('Error al eliminar el reporte:', result.message);
    }
  });
}

function openRejectDialog(report) {
  byId('rechazar-reporte-id').value = String(report.id);
  byId('rechazar-motivo').value = '';
  show(byId('rechazar-modal'));
  setTimeout(() => byId('rechazar-motivo')?.focus(), 100);
}

function closeRejectDialog() {
  hide(byId('rechazar-modal'));
}

async function confirmReject() {
  const motivo = byId('rechazar-motivo').value;
  // Not trimmed here: the server judges a reason of white space alone.
  if (motivo === '') {
    showToast('Escribe un motivo', 'error');
    return;
  }
  const id = byId('rechazar-reporte-id').value;
  const result = await runAction(
    byId('btn-confirm-rechazar'),
    () => apiPostJsonText('rechazar_reporte.php', actionBody(getCurrentUser(), id, { motivo })),
    {
      success: true,
      refused: 'No se pudo rechazar la promoción.',
      network: 'Error de red',
    }
  );
  if (!result?.ok) return;
  closeRejectDialog();
  fetchReportes();
  // The rejected promotion leaves the feed and the management list.
  fetchPromotions();
}

// The staff part (plugin/registry.js).
export default {
  feature: 'reports',
  load: fetchReportes,
  start() {
    buildReportsPanel();
    buildRejectDialog({ onConfirm: confirmReject, onCancel: closeRejectDialog });
    const stopPoll = startSessionPoll(fetchReportes, REPORTS_POLL_MS);
    return () => {
      stopPoll();
      load.cancel();
      closeRejectDialog();
      // The next administrator starts from an empty list and badge.
      changed = changeDetector();
      shown = [];
      byId('reportes-list')?.replaceChildren();
      renderBadge(0);
    };
  },
};
