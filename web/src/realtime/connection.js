// The page's one realtime connection (`orbiaSocket`). Nothing else opens a
// socket: features send through emitPublic / emitStaff and hear validated
// server events through onServerEvent.
//
// After every connect (reconnections included) the workstation registers its
// device id and, when a staff session with a token is open, presents that
// token; every session change presents the new token or withdraws it.
// REALTIME_CONNECTED tells the rest of the page, { reconnect } true after
// the first time.
import { emit, on, REALTIME_CONNECTED, SESSION_CHANGED, SESSION_RENEWED } from '../bus.js';
import { showToast } from '../dialogs/toast.js';
import { readIdentity } from '../fleet/identity.js';
import { getSessionToken } from '../state/session.js';
import { socketIo } from '../vendor.js';
import {
  EVENTS,
  REALTIME_URL,
  SOCKET_OPTIONS,
  autenticarStaff,
  registrarDispositivo,
  readEjecutarComando,
  readNuevaIntervencion,
  readNuevoMensajeGlobal,
  readRecordatorio,
  readTomarCaptura,
} from './events.js';

// How long a sender waits for the relay to confirm a staff event.
const ACK_TIMEOUT_MS = 5000;
export const TEXT_DISCONNECTED = 'Desconectado del servidor';
export const TEXT_NO_TOKEN = 'Esta acción necesita una sesión iniciada con el servidor (no sin internet ni de emergencia).';
const TEXT_NO_ACK = 'El servidor de tiempo real no confirmó el envío.';
const TEXT_REFUSED = 'El servidor de tiempo real rechazó el envío.';

const READERS = {
  [EVENTS.EJECUTAR_COMANDO]: readEjecutarComando,
  [EVENTS.NUEVA_INTERVENCION]: readNuevaIntervencion,
  [EVENTS.NUEVO_MENSAJE_GLOBAL]: readNuevoMensajeGlobal,
  [EVENTS.EVENTO_NUEVO_RECORDATORIO]: readRecordatorio,
  [EVENTS.TOMAR_CAPTURA]: readTomarCaptura,
};

// The server events a feature can hear.
export const SERVER_EVENTS = Object.freeze(Object.keys(READERS));

let orbiaSocket = null;

const busName = (event) => `realtime:${event}`;

export function getSocket() {
  return orbiaSocket;
}

export function isConnected() {
  return !!(orbiaSocket && orbiaSocket.connected);
}

// fn({ payload, ack }) for each valid `event` from the server; `ack` is the
// server's acknowledgement callback, or null when it asked for none.
export function onServerEvent(event, fn) {
  if (!(event in READERS)) throw new Error(`Evento del servidor desconocido: ${event}`);
  return on(busName(event), fn);
}

function presentToken() {
  if (!isConnected()) return;
  try {
    orbiaSocket.emit(EVENTS.AUTENTICAR_STAFF, autenticarStaff({ token: getSessionToken() }));
  } catch (err) {
    console.warn('autenticar_staff:', err);
  }
}

export function registerOnSocket() {
  if (!isConnected()) return false;
  const id = readIdentity();
  if (id.deviceId === null || id.deviceName === null) return false;
  orbiaSocket.emit(
    EVENTS.REGISTRAR_DISPOSITIVO,
    registrarDispositivo({
      deviceId: id.deviceId,
      deviceName: id.deviceName,
      userCode: id.userCode,
    })
  );
  return true;
}

export function setupSocket() {
  if (orbiaSocket) return orbiaSocket;
  const io = socketIo();
  if (!io) {
    console.warn('Sin cliente Socket.IO: la página sigue sin tiempo real.');
    return null;
  }
  orbiaSocket = io(REALTIME_URL, { ...SOCKET_OPTIONS });
  let connectedBefore = false;
  orbiaSocket.on('connect', () => {
    console.log('Conectado al servidor de alertas globales ORBIA');
    registerOnSocket();
    if (getSessionToken()) presentToken();
    // After a reconnection the server may have been away for a while: the
    // feed and the registration catch up on what they could not get or send.
    emit(REALTIME_CONNECTED, { reconnect: connectedBefore });
    connectedBefore = true;
  });
  for (const [event, read] of Object.entries(READERS)) {
    orbiaSocket.on(event, (payload, ack) => {
      const valid = read(payload);
      const reply = typeof ack === 'function' ? ack : null;
      if (valid === null) {
        console.warn(`Evento ${event} no válido, ignorado`);
        if (reply) reply({ ok: false, message: 'Evento no válido.' });
        return;
      }
      emit(busName(event), { payload: valid, ack: reply });
    });
  }
  on(SESSION_CHANGED, presentToken);
  on(SESSION_RENEWED, presentToken);
  return orbiaSocket;
}

// Sends an event any page may send; answers whether it left.
export function emitPublic(event, payload) {
  if (!isConnected()) return false;
  orbiaSocket.emit(event, payload);
  return true;
}

// Sends a staff event with this session's token and waits for the relay to
// accept it. Answers { ok: true, alcanzados, pendientes, en_otro_servidor } or { ok: false, message }; a
// failure has already been shown to the user. `build` makes the payload
// from the token (one of the builders of events.js).
export async function emitStaff(event, build, options) {
  const answer = await requestStaff(event, build, options);
  if (!answer.ok) return answer;
  // `pendientes`: held by the relay for machines that are off (relays with
  // delivery receipts; 0 from others). `en_otro_servidor`: of `alcanzados`,
  // the machines another server of the deployment delivers to (0 alone).
  return {
    ok: true,
    alcanzados: Number(answer.alcanzados) || 0,
    pendientes: Number(answer.pendientes) || 0,
    en_otro_servidor: Number(answer.en_otro_servidor) || 0,
  };
}

// As emitStaff, but an acceptance is answered as the relay sent it.
export function requestStaff(event, build, { timeoutMs = ACK_TIMEOUT_MS } = {}) {
  const fail = (message) => {
    showToast(message, 'error');
    return Promise.resolve({ ok: false, message });
  };
  if (!isConnected()) return fail(TEXT_DISCONNECTED);
  const token = getSessionToken();
  if (!token) return fail(TEXT_NO_TOKEN);
  let payload;
  try {
    payload = build(token);
  } catch (err) {
    return fail(err.message);
  }
  return new Promise((resolve) => {
    orbiaSocket.timeout(timeoutMs).emit(event, payload, (err, answer) => {
      if (err) {
        resolve(fail(TEXT_NO_ACK));
        return;
      }
      if (answer && answer.ok === true) {
        resolve(answer);
        return;
      }
      const message = answer && typeof answer.message === 'string' && answer.message !== '' ? answer.message : TEXT_REFUSED;
      resolve(fail(message));
    });
  });
}
