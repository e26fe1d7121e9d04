// Tells the relay that this workstation displayed an alert or reminder, or
// kept it on screen for its whole reading time. The relay counts the report
// for the device this connection registered as, once per message; the page
// sends each report once per load.
import { emitPublic } from '../realtime/connection.js';
import { EVENTS, reciboMensaje } from '../realtime/events.js';

const sent = new Set();

export function reportReceipt(tipo, id, estado) {
  if (id === undefined || id === null || id === '') return false;
  const key = `${tipo}:${id}:${estado}`;
  if (sent.has(key)) return false;
  let payload;
  try {
    payload = reciboMensaje({ tipo, id: typeof id === 'number' ? id : String(id), estado });
  } catch {
    return false;
  }
  if (!emitPublic(EVENTS.RECIBO_MENSAJE, payload)) return false;
  sent.add(key);
  return true;
}
