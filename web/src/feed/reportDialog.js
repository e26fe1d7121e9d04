// The public report dialog: anyone at a workstation can flag a faulty
// promotion. The report names no user.
import { apiUrl, readEnvelope } from '../api/client.js';
import { byId, hide, show } from '../dom.js';
import { showToast } from '../dialogs/toast.js';

// The reasons are the options of the dialog's list (index.html).
const OTHER = 'Otro';

let afterReport = () => {};

export function openReportModal(id) {
  const idField = byId('report-promo-id');
  const reason = byId('report-reason');
  const other = byId('report-other-reason');
  if (idField) idField.value = id === undefined || id === null ? '' : String(id);
  if (reason) reason.value = '';
  if (other) {
    other.value = '';
    hide(other);
  }
  show(byId('report-modal'));
}

function closeReportModal() {
  hide(byId('report-modal'));
}

// Without a content type the browser labels the body text/plain, which also
// spares the cross-origin preflight; the server reads the raw body as JSON.
// No session token goes with it: the report is anonymous.
async function postReport(payload) {
  try {
    const response = await fetch(apiUrl('reportar.php'), { method: 'POST', body: JSON.stringify(payload) });
    return readEnvelope(response.status, await response.text());
  } catch (err) {
    return { kind: 'network', answered: false, ok: false, body: null, message: String(err && err.message) };
  }
}

let sending = false;

async function sendReport() {
  const reason = byId('report-reason');
  const other = byId('report-other-reason');
  const motivo = reason ? reason.value : '';
  const motivoOtro = other ? other.value : '';
  if (motivo === '' || (motivo === OTHER && motivoOtro.trim() === '')) {
    showToast('Selecciona un motivo válido.', 'error');
    return;
  }
  if (sending) return;
  sending = true;
  const button = byId('btn-send-report');
  if (button) button.disabled = true;
  try {
    const result = await postReport({
      promocion_id: byId('report-promo-id')?.value ?? '',
      motivo,
      motivo_otro: motivoOtro,
    });
    if (result.ok) {
      showToast('Reporte enviado correctamente', 'success');
      closeReportModal();
      afterReport();
    } else if (result.answered) {
      showToast(result.message || 'Error al enviar reporte', 'error');
    } else {
      showToast('Error al enviar reporte', 'error');
    }
  } finally {
    sending = false;
    if (button) button.disabled = false;
  }
}

/** Wires the dialog's controls; `onSent` runs after a report was accepted. */
export function setupReportDialog(onSent) {
  afterReport = typeof onSent === 'function' ? onSent : () => {};
  const reason = byId('report-reason');
  const other = byId('report-other-reason');
  reason?.addEventListener('change', () => {
    // Another reason hides the description but keeps what was typed.
    if (reason.value === OTHER) show(other);
    else hide(other);
  });
  byId('btn-cancel-report')?.addEventListener('click', closeReportModal);
  byId('btn-send-report')?.addEventListener('click', sendReport);
}
