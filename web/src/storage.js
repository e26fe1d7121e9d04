// The page's browser storage: the keys read and written through this module
// are named here (the frame's look, the dock side and the promotions copy
// keep theirs beside their code), and no read or write throws (a full or disabled storage, a locked profile). Reads
// answer null on any failure, writes answer whether they took.
export const KEYS = Object.freeze({
  CURRENT_USER: 'orbia_currentUser',
  // The session token of the saved login, apart from the user record: the
  // record is read by every feature, the token only by the API client and
  // the realtime connection. It must survive a restart for the login to be
  // restored at start, so it lives in local storage, under its own key.
  SESSION_TOKEN: 'orbia_session_token',
  OFFLINE_CREDS: 'orbia_offline_creds',
  OFFLINE_LOGIN_BACKOFF: 'orbia_offline_login_backoff',
  EXIT_PASSWORD: 'orbia_exit_pw',
  EXIT_BACKOFF: 'orbia_exit_backoff',
  UPDATE_ATTEMPTED_TIME: 'update_attempted_time_', // + version
  UPDATE_ATTEMPTED_SESSION: 'update_attempted_session_', // + version, session storage
  // The update this workstation last tried, until the server has its result
  // (updates/results.js), and the mark of the program run that started it.
  UPDATE_RESULT: 'orbia_actualizacion_resultado',
  UPDATE_INSTALLING: 'orbia_actualizacion_instalando', // session storage
  DEVICE_ID: 'orbia_device_id',
  PC_ID: 'orbia_pc_id',
  DEVICE_NAME: 'orbia_device_name',
  USER_NAME: 'orbia_user_name',
  USER_CODE: 'orbia_user_code',
  // Counted impressions the server has not acknowledged yet (proof of view).
  IMPRESSIONS: 'orbia_impresiones',
  // What this workstation last told the server about each promotion's
  // embedded page, and whether the server has it (embed health).
  EMBED_REPORTS: 'orbia_informes_embed',
  // Support tickets filed here, with the key that reads their answers.
  OWN_TICKETS: 'orbia_soportes_propios',
});

function area(kind) {
  try {
    return kind === 'session' ? window.sessionStorage : window.localStorage;
  } catch {
    return null;
  }
}

export function readText(key, { kind = 'local' } = {}) {
  try {
    const value = area(kind)?.getItem(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

export function writeText(key, value, { kind = 'local' } = {}) {
  try {
    const store = area(kind);
    if (!store) return false;
    store.setItem(key, String(value));
    return true;
  } catch (err) {
    console.warn(`No se pudo guardar ${key}:`, err);
    return false;
  }
}

export function removeKey(key, { kind = 'local' } = {}) {
  try {
    area(kind)?.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

// Parsed JSON, or null when absent or unreadable. `accept` (optional) checks
// the parsed value; a value it refuses counts as unreadable.
export function readJson(key, { kind = 'local', accept } = {}) {
  const text = readText(key, { kind });
  if (text === null) return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (accept && !accept(value)) return null;
  return value;
}

export function writeJson(key, value, { kind = 'local' } = {}) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return writeText(key, text, { kind });
}

export const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
