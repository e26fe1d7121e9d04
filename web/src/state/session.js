// Who is logged in on this page, and the token of that session.
//
// The login feature starts and ends sessions; everyone else reads them, and
// hears of every change through the SESSION_CHANGED event
// ({ user, generation, reason }). The generation counts changes: work that
// started under one session checks `isCurrentSession(generation)` before
// acting on an answer, so an answer that arrives after a logout or a change
// of user is dropped.
//
// The user record is kept as the login answer gave it, minus the token: the
// record is saved under orbia_currentUser and read by every feature; the
// token stays in this module (and under its own storage key, so a restart can
// restore the login), and only the API client and the realtime connection
// ask for it. Offline and emergency sessions carry no token.
import { emit, SESSION_CHANGED, SESSION_ENDED_BY_SERVER, SESSION_RENEWED } from '../bus.js';
import { KEYS, isPlainObject, readJson, readText, removeKey, writeJson, writeText } from '../storage.js';

let currentUser = null;
let token = null;
let generation = 0;
// Who asks for the password again when the server ended the session: a
// function ({ user, message }) answering a promise of the login answer's
// record (with its new token), or null when the user gave up.
let renewer = null;
// The renewal on screen: requests refused meanwhile wait for the same one.
let renewal = null;
// Tokens of this session that a renewal replaced.
const replaced = new Set();

const isText = (v) => typeof v === 'string' && v !== '';

// A record the page can work with: at least a user name and a role.
export function isUserRecord(value) {
  return isPlainObject(value) && isText(value.username) && isText(value.role);
}

function withoutToken(user) {
  const { token: _dropped, ...record } = user;
  return record;
}

export function getCurrentUser() {
  return currentUser;
}

export function getSessionToken() {
  return token;
}

export function getSessionGeneration() {
  return generation;
}

export function isCurrentSession(gen) {
  return gen === generation;
}

export function isAdministrator() {
  return currentUser !== null && currentUser.role === 'administrador';
}

function change(user, newToken, reason) {
  replaced.clear();
  currentUser = user;
  token = newToken;
  generation += 1;
  emit(SESSION_CHANGED, { user: currentUser, generation, reason });
}

// Enters a session with `user` (a token inside the record, as login.php
// sends it, is taken out) and saves it for the next start.
export function startSession(user, { reason = 'login' } = {}) {
  if (!isUserRecord(user)) throw new TypeError('Registro de usuario no válido');
  const record = withoutToken(user);
  const newToken = isText(user.token) ? user.token : null;
  writeJson(KEYS.CURRENT_USER, record);
  if (newToken) writeText(KEYS.SESSION_TOKEN, newToken);
  else removeKey(KEYS.SESSION_TOKEN);
  change(record, newToken, reason);
  return record;
}

// Ends the session here and forgets the saved one; answers the token it had
// (the caller may still revoke it on the server).
export function endSession({ reason = 'logout' } = {}) {
  const old = token;
  removeKey(KEYS.CURRENT_USER);
  removeKey(KEYS.SESSION_TOKEN);
  if (currentUser !== null || old !== null) change(null, null, reason);
  return old;
}

// The saved login, or null. An unreadable saved record is removed.
export function readSavedSession() {
  const stored = readText(KEYS.CURRENT_USER);
  if (stored === null) return null;
  const user = readJson(KEYS.CURRENT_USER, { accept: isUserRecord });
  if (!user) {
    removeKey(KEYS.CURRENT_USER);
    removeKey(KEYS.SESSION_TOKEN);
    return null;
  }
  const saved = readText(KEYS.SESSION_TOKEN);
  return isText(saved) ? { ...user, token: saved } : { ...user };
}

// The server refused a request that carried `usedToken` as no longer valid
// (401): when that is still this page's session, it ends here with the
// server's text.
export function sessionRefusedByServer(usedToken, message) {
  if (!isText(usedToken) || usedToken !== token) return false;
  endSession({ reason: 'expired' });
  emit(SESSION_ENDED_BY_SERVER, { message });
  return true;
}

// The login feature sets who asks for the password again (see `renewer`).
export function setSessionRenewer(fn) {
  renewer = typeof fn === 'function' ? fn : null;
}

const sameAccount = (a, b) =>
  String(a.username).toLowerCase() === String(b.username).toLowerCase() && a.role === b.role && String(a.id ?? '') === String(b.id ?? '');

function adopt(record, gen) {
  if (gen !== generation || !isUserRecord(record) || !isText(record.token)) return null;
  if (!sameAccount(record, currentUser)) {
    // Another role or account came back: the page changes mode as for a login.
    startSession(record, { reason: 'login' });
    return null;
  }
  const fresh = withoutToken(record);
  currentUser = { ...currentUser, ...fresh };
  replaced.add(token);
  token = record.token;
  writeJson(KEYS.CURRENT_USER, currentUser);
  writeText(KEYS.SESSION_TOKEN, token);
  emit(SESSION_RENEWED, { user: currentUser });
  return token;
}

// The server refused `usedToken` as no longer valid (401). Rather than end
// the session and lose what the user was doing, the renewer asks for the
// password of the same account; every request refused meanwhile waits for
// that one answer. Answers the token to send the request again with, or
// null when there is none (the session then ends as before).
export function renewRefusedSession(usedToken, message) {
  if (!isText(usedToken)) return Promise.resolve(null);
  // Renewed already, by a request refused a moment earlier; after a logout
  // or another login the request is not sent again.
  if (usedToken !== token) return Promise.resolve(replaced.has(usedToken) && isText(token) ? token : null);
  if (!renewer || currentUser === null) {
    sessionRefusedByServer(usedToken, message);
    return Promise.resolve(null);
  }
  if (renewal === null) {
    const gen = generation;
    const user = currentUser;
    renewal = Promise.resolve()
      .then(() => renewer({ user, message }))
      .catch((err) => {
        console.error('Renovar la sesión:', err);
        return null;
      })
      .then((record) => {
        renewal = null;
        const fresh = record ? adopt(record, gen) : null;
        if (!fresh) sessionRefusedByServer(usedToken, message);
        return fresh;
      });
  }
  return renewal;
}

// Test builds and older callers set a user directly: a record (its token
// taken out) or null. Not saved.
export function setCurrentUser(user) {
  if (isUserRecord(user)) change(withoutToken(user), isText(user.token) ? user.token : null, 'set');
  else change(null, null, 'set');
}
