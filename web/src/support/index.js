// The support dialog, for everyone from the menu entry "Soporte": a name, a
// description and an optional photo of at most 5 MiB become a ticket that
// administrators see under "Tickets"; their answers come back to this
// workstation (answers.js) and are listed in the dialog.
import { apiPostMultipart, noAnswer } from '../api/client.js';
import { emit, TICKETS_CHANGED } from '../bus.js';
import { byId, hide, show } from '../dom.js';
import { showToast } from '../dialogs/toast.js';
import { checkAnswers, onOwnTickets, rememberFiledTicket, setupSupportAnswers } from './answers.js';
import { buildSupportDialog, renderOwnTickets } from './dialog.js';
import { photoTooLarge, ticketFields } from './logic.js';

const TEXT_TOO_LARGE = 'La imagen no debe pesar más de 5MB.';

function openSupportDialog() {
  show(byId('soporte-modal'));
  checkAnswers({ quiet: true }).catch((err) => console.error('Respuestas de soporte:', err));
}

function closeSupportDialog() {
  hide(byId('soporte-modal'));
  byId('soporte-form')?.reset();
}

let sending = false;

async function onSubmit(event) {
  event.preventDefault();
  if (sending) return;
  const foto = byId('soporte-foto')?.files?.[0] || null;
  if (photoTooLarge(foto)) {
    showToast(TEXT_TOO_LARGE, 'error');
    return;
  }
  const submit = byId('soporte-submit');
  sending = true;
  if (submit) submit.disabled = true;
  try {
    const nombre = byId('soporte-nombre').value;
    const result = await apiPostMultipart(
      'create_soporte.php',
      ticketFields({
        nombre,
        descripcion: byId('soporte-desc').value,
        foto,
      })
    );
    if (result.ok) {
      rememberFiledTicket(result.body, nombre);
      showToast('Ticket de soporte enviado correctamente.', 'success');
      closeSupportDialog();
      emit(TICKETS_CHANGED, {});
    } else if (noAnswer(result)) {
      console.error('Error al enviar el ticket:', result.message);
      showToast(`Error de conexión: ${result.message || ''}`, 'error');
    } else {
      showToast(result.message || 'Error al enviar ticket', 'error');
    }
  } finally {
    sending = false;
    if (submit) submit.disabled = false;
  }
}

export function setupSupportDialog() {
  buildSupportDialog({ onSubmit, onClose: closeSupportDialog });
  byId('soporte-menu-btn')?.addEventListener('click', openSupportDialog);
  onOwnTickets(renderOwnTickets);
  setupSupportAnswers();
}
