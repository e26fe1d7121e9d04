// Answers to the tickets this workstation filed. Filing keeps the ticket's
// id and the key the server handed out (only that key reads the answer);
// the page asks for the answers when it starts, every few minutes, when the
// realtime connection comes back and when the support dialog opens. A new
// answer is shown once in an alert; the dialog lists every ticket filed
// here with its state and answer.
import { apiPostJson } from '../api/client.js';
import { on, REALTIME_CONNECTED } from '../bus.js';
import { showCustomAlert } from '../dialogs/alert.js';
import { KEYS, readJson, writeJson } from '../storage.js';
import { isOwnTicket, newAnswers, withFiledTicket } from './logic.js';

const CHECK_EVERY_MS = 5 * 60 * 1000;
const FIRST_CHECK_MS = 3000;

const kept = () => (readJson(KEYS.OWN_TICKETS, { accept: Array.isArray }) || []).filter(isOwnTicket);

const listeners = [];
let known = []; // the last answer of the server, for the dialog

/** `fn(tickets)` hears every new answer of the server (the dialog's list). */
export function onOwnTickets(fn) {
  listeners.push(fn);
  fn(known);
}

/** After a ticket was filed here: its id and key from the server's answer. */
export function rememberFiledTicket(body, nombre) {
  if (!body || !isOwnTicket({ id: body.id, clave: body.clave })) return;
  writeJson(KEYS.OWN_TICKETS, withFiledTicket(kept(), { id: body.id, clave: body.clave, nombre }));
}

const answerText = (t) =>
  `Soporte respondió a tu solicitud${t.descripcion ? ` «${String(t.descripcion).slice(0, 80)}»` : ''}:\n\n${t.respuesta}`;

let checking = null;

/** Asks for the answers; `quiet` (the dialog is open and lists them) shows no alert. */
export function checkAnswers({ quiet = false } = {}) {
  if (checking) return checking;
  const mine = kept();
  if (mine.length === 0) return Promise.resolve();
  checking = (async () => {
    const r = await apiPostJson('mis_soportes.php', { tickets: mine.map(({ id, clave }) => ({ id, clave })) });
    if (!r.ok || !Array.isArray(r.body.tickets)) {
      if (!r.ok) console.warn('No se pudieron consultar las respuestas de soporte:', r.message);
      return;
    }
    known = r.body.tickets;
    const { fresh, kept: marked } = newAnswers(kept(), known);
    writeJson(KEYS.OWN_TICKETS, marked);
    for (const fn of listeners) fn(known);
    if (!quiet) for (const t of fresh) await showCustomAlert(answerText(t), 'info');
  })().finally(() => {
    checking = null;
  });
  return checking;
}

export function setupSupportAnswers() {
  setTimeout(() => checkAnswers(), FIRST_CHECK_MS);
  setInterval(() => checkAnswers(), CHECK_EVERY_MS);
  on(REALTIME_CONNECTED, () => checkAnswers());
}
