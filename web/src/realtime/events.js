// The realtime vocabulary: the address of the realtime server, the
// connection options, every event name and the shape of every payload.
//
// Builders (page -> server) check their input and throw a TypeError on a
// payload the server could not route; readers (server -> page) answer a
// normalised payload, or null for one the page must ignore.
//
// Staff events carry the sender's session token in an extra field `token`
// when one is known: the realtime server honours commands (administrators)
// and alerts and reminders (any staff) only from a valid session. A page
// receives `nueva_intervencion` only once it has presented a staff token,
// with `autenticar_staff` { token } (or `token` in registrar_dispositivo);
// `autenticar_staff` { token: null } withdraws it, e.g. at logout.
import { REALTIME_URL } from '../config.js';

export { REALTIME_URL };

// WebSocket only, reconnection as the client library's defaults.
export const SOCKET_OPTIONS = Object.freeze({ transports: ['websocket'], upgrade: false });

export const EVENTS = Object.freeze({
  // page -> server
  REGISTRAR_DISPOSITIVO: 'registrar_dispositivo',
  COMANDO_DISPOSITIVO: 'comando_dispositivo',
  COMANDO_GLOBAL_DISPOSITIVOS: 'comando_global_dispositivos',
  SOLICITAR_INTERVENCION: 'solicitar_intervencion',
  ENVIAR_MENSAJE_GLOBAL: 'enviar_mensaje_global',
  NUEVO_RECORDATORIO: 'nuevo_recordatorio',
  AUTENTICAR_STAFF: 'autenticar_staff',
  // A workstation displayed an alert or reminder, or kept it on screen for
  // its whole reading time (relays with delivery receipts).
  RECIBO_MENSAJE: 'recibo_mensaje',
  // An administrator asks one workstation for a picture of its widget.
  CAPTURA_DISPOSITIVO: 'captura_dispositivo',
  // server -> page
  EJECUTAR_COMANDO: 'ejecutar_comando',
  NUEVA_INTERVENCION: 'nueva_intervencion',
  NUEVO_MENSAJE_GLOBAL: 'nuevo_mensaje_global',
  EVENTO_NUEVO_RECORDATORIO: 'evento_nuevo_recordatorio',
  TOMAR_CAPTURA: 'tomar_captura',
});

// Remote command words; intervention requests use the first three.
const COMMAND_WORDS = Object.freeze(['exit', 'relaunch', 'update', 'uninstall']);
const INTERVENTION_TYPES = Object.freeze(['exit', 'relaunch', 'update']);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string' && v !== '';

function need(condition, what) {
  if (!condition) throw new TypeError(`Evento en tiempo real no válido: ${what}`);
}

function withToken(payload, token) {
  return isText(token) ? { ...payload, token } : payload;
}

// { device_id, device_name, user_code (may be null) }: binds this connection
// to the device id; sent after every connect, reconnections included.
export function registrarDispositivo({ deviceId, deviceName, userCode = null, token } = {}) {
  need(isText(deviceId), 'device_id');
  need(typeof deviceName === 'string', 'device_name');
  return withToken({ device_id: deviceId, device_name: deviceName, user_code: isText(userCode) ? userCode : null }, token);
}

// { device_id, comando, admin }: the command goes to the connection bound to
// device_id as `ejecutar_comando`.
export function comandoDispositivo({ deviceId, comando, admin, token } = {}) {
  need(isText(deviceId), 'device_id');
  need(COMMAND_WORDS.includes(comando), 'comando');
  return withToken({ device_id: deviceId, comando, admin: isText(admin) ? admin : 'Admin' }, token);
}

// A target: { sedes: [site ids], equipos: [device ids] } naming at least one.
function checkedTarget(destino) {
  if (destino === null || destino === undefined) return null;
  need(isObject(destino), 'destino');
  const sedes = Array.isArray(destino.sedes) ? destino.sedes : [];
  const equipos = Array.isArray(destino.equipos) ? destino.equipos : [];
  need(
    sedes.every((n) => Number.isInteger(n) && n > 0),
    'destino.sedes'
  );
  need(equipos.every(isText), 'destino.equipos');
  need(sedes.length + equipos.length > 0, 'destino');
  return { sedes, equipos };
}

function withTarget(payload, destino) {
  const t = checkedTarget(destino);
  return t === null ? payload : { ...payload, destino: t };
}

// { comando, admin }: the command goes to every connected page; with
// `destino` only to the workstations it names.
export function comandoGlobalDispositivos({ comando, admin, token, destino = null } = {}) {
  need(COMMAND_WORDS.includes(comando), 'comando');
  return withToken(withTarget({ comando, admin: isText(admin) ? admin : 'Admin' }, destino), token);
}

// { id, pc_id, user_code, tipo, motivo }: after the request was stored by the
// server API (`id` comes from its answer); administrators' pages get it as
// `nueva_intervencion`.
export function solicitarIntervencion({ id, pcId, userCode, tipo, motivo } = {}) {
  need(id !== undefined && id !== null && id !== '', 'id');
  need(isText(pcId), 'pc_id');
  need(isText(userCode), 'user_code');
  need(INTERVENTION_TYPES.includes(tipo), 'tipo');
  need(typeof motivo === 'string', 'motivo');
  return { id, pc_id: pcId, user_code: userCode, tipo, motivo };
}

// { role, username, mensaje, imagen_url, duracion_pantalla }: every page gets
// the last three as `nuevo_mensaje_global`. imagen_url is a path under the
// API base, or null; duracion_pantalla is in seconds.
// With `destino`, only the workstations it names get it.
export function enviarMensajeGlobal({ role, username, mensaje, imagenUrl = null, duracionPantalla, token, destino = null } = {}) {
  need(typeof mensaje === 'string', 'mensaje');
  need(isText(mensaje) || isText(imagenUrl), 'mensaje o imagen_url');
  const seconds = Number(duracionPantalla);
  need(Number.isFinite(seconds) && seconds >= 0, 'duracion_pantalla');
  return withToken(
    withTarget(
      {
        role,
        username,
        mensaje,
        imagen_url: isText(imagenUrl) ? imagenUrl : null,
        duracion_pantalla: seconds,
      },
      destino
    ),
    token
  );
}

// { role, username, recordatorio }: every page gets the record itself as
// `evento_nuevo_recordatorio`, or with the record's `destino` only the
// workstations it names.
export function nuevoRecordatorio({ role, username, recordatorio, token } = {}) {
  need(readRecordatorio(recordatorio) !== null, 'recordatorio');
  return withToken({ role, username, recordatorio }, token);
}

// { device_id }: the relay asks that workstation for a snapshot of its
// widget and answers the picture to this connection only.
export function capturaDispositivo({ deviceId, token } = {}) {
  need(isText(deviceId), 'device_id');
  return withToken({ device_id: deviceId }, token);
}

// { token }: presents the staff session of this page, or withdraws it (null).
export function autenticarStaff({ token = null } = {}) {
  need(token === null || isText(token), 'token');
  return { token };
}

// { tipo: 'alerta'|'recordatorio', id, estado: 'mostrado'|'leido' }: the
// relay counts it for the device this connection registered as.
export function reciboMensaje({ tipo, id, estado } = {}) {
  need(tipo === 'alerta' || tipo === 'recordatorio', 'tipo');
  need((typeof id === 'string' && id !== '') || Number.isInteger(id), 'id');
  need(estado === 'mostrado' || estado === 'leido', 'estado');
  return { tipo, id, estado };
}

// tomar_captura {}: the relay wants a snapshot of this widget.
export function readTomarCaptura(payload) {
  return isObject(payload) ? {} : null;
}

// ejecutar_comando { comando }
export function readEjecutarComando(payload) {
  if (!isObject(payload) || !COMMAND_WORDS.includes(payload.comando)) return null;
  return { comando: payload.comando };
}

// nueva_intervencion: as sent in solicitar_intervencion; user_code at least.
export function readNuevaIntervencion(payload) {
  if (!isObject(payload) || !isText(payload.user_code)) return null;
  return { ...payload };
}

// nuevo_mensaje_global { mensaje, imagen_url, duracion_pantalla }
export function readNuevoMensajeGlobal(payload) {
  if (!isObject(payload)) return null;
  const mensaje = typeof payload.mensaje === 'string' ? payload.mensaje : '';
  const imagenUrl = isText(payload.imagen_url) ? payload.imagen_url : null;
  if (mensaje === '' && imagenUrl === null) return null;
  const seconds = Number(payload.duracion_pantalla);
  const alert = {
    mensaje,
    imagen_url: imagenUrl,
    duracion_pantalla: Number.isFinite(seconds) && seconds > 0 ? seconds : 0,
  };
  // Relays with delivery receipts name each alert.
  if (isText(payload.id) && payload.id.length <= 128) alert.id = payload.id;
  return alert;
}

// evento_nuevo_recordatorio: the reminder record { id, mensaje, imagen_url,
// duracion_pantalla, created_by, fecha_expiracion, expiracion_timestamp? }.
export function readRecordatorio(payload) {
  if (!isObject(payload)) return null;
  if (payload.id === undefined || payload.id === null || payload.id === '') return null;
  if (typeof payload.mensaje !== 'string' && !isText(payload.imagen_url)) return null;
  return { ...payload };
}
