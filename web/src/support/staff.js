// The administrators' tickets list (tab "Tickets"): loaded when the tab
// opens and when this page files a ticket while the list is in view; each
// ticket can be answered (the workstation that filed it reads the answer)
// and each new one marked solved.
import { apiGet, apiPostUrlEncoded } from '../api/client.js';
import { on, TICKETS_CHANGED } from '../bus.js';
import { showToast } from '../dialogs/toast.js';
import { byId, hide, isShown, show } from '../dom.js';
import { openOutside } from '../feed/links.js';
import { isAdministrator, getSessionGeneration, isCurrentSession } from '../state/session.js';
import { runAction } from '../ui/action.js';
import { latestOnly } from '../ui/latest.js';
import { openablePhoto } from './logic.js';
import { buildTicketsPanel, renderSoportes, renderTicketsError, ticketAnswerDialog } from './ticketsView.js';

const load = latestOnly((signal) => apiGet('get_soportes.php', {}, { signal }));

function openPhoto(url) {
  const safe = openablePhoto(url);
  if (safe) openOutside(safe);
}

async function resolveTicket(ticket, button) {
  // The environment's own confirmation, as the product has always asked.
  if (!window.confirm('¿Marcar este ticket como resuelto?')) return;
  const result = await runAction(button, () => apiPostUrlEncoded('update_soporte.php', { id: ticket.id, estado: 'resuelto' }), {
    success: 'Ticket resuelto',
    refused: 'Error al actualizar',
    network: 'Error de red',
  });
  if (result?.ok) fetchSoportes();
}

let answering = null; // the ticket in the answer dialog

function answerTicket(ticket) {
  const refs = ticketAnswerDialog();
  answering = ticket;
  refs.title.textContent = 'Responder ticket';
  refs.text.textContent = `De: ${ticket.nombre ?? ''}. El equipo que lo envió verá la respuesta.`;
  refs.answer.value = typeof ticket.respuesta === 'string' ? ticket.respuesta : '';
  refs.solved.checked = true;
  show(refs.root);
  refs.answer.focus();
}

function closeAnswer() {
  answering = null;
  hide(ticketAnswerDialog().root);
}

async function sendAnswer(event) {
  event.preventDefault();
  const refs = ticketAnswerDialog();
  if (!answering) return;
  const respuesta = refs.answer.value.trim();
  if (respuesta === '') {
    showToast('Escribe la respuesta para el equipo.', 'error');
    return;
  }
  const ticket = answering;
  const fields = { id: ticket.id, respuesta, ...(refs.solved.checked ? { estado: 'resuelto' } : {}) };
  const result = await runAction(refs.buttons.send, () => apiPostUrlEncoded('update_soporte.php', fields), {
    success: 'Respuesta enviada',
    refused: 'No se pudo enviar la respuesta.',
    network: 'Error de red',
  });
  if (result?.ok && answering === ticket) closeAnswer();
  if (result) fetchSoportes();
}

async function fetchSoportes() {
  if (!isAdministrator()) return;
  const generation = getSessionGeneration();
  const result = await load();
  if (!result || !isCurrentSession(generation)) return;
  if (result.ok) {
    const tickets = Array.isArray(result.body.data) ? result.body.data : [];
    renderSoportes(tickets, { onResolve: resolveTicket, onAnswer: answerTicket, onPhoto: openPhoto });
  } else if (result.answered) {
    renderTicketsError(result.message || 'Error cargando tickets de soporte.');
  } else {
    console.error('Error cargando tickets de soporte:', result.message);
    renderTicketsError('Error cargando tickets de soporte.');
  }
}

// The staff part (plugin/registry.js).
export default {
  feature: 'support',
  load: fetchSoportes,
  start() {
    buildTicketsPanel();
    const dialog = ticketAnswerDialog();
    dialog.form.addEventListener('submit', sendAnswer);
    dialog.buttons.cancel.addEventListener('click', closeAnswer);
    const off = on(TICKETS_CHANGED, () => {
      if (isShown(byId('panel-soporte'))) fetchSoportes();
    });
    return () => {
      off();
      dialog.form.removeEventListener('submit', sendAnswer);
      dialog.buttons.cancel.removeEventListener('click', closeAnswer);
      closeAnswer();
      load.cancel();
      byId('soportes-list')?.replaceChildren();
    };
  },
};
