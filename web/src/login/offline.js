// Logging in without the server: accounts that logged in online on this
// workstation before (orbia_offline_creds: per user name as typed, a
// verifier of "name:password" and the user record without its token), and
// the emergency administrator of a build that configured one.
import { EMERGENCY_VERIFIER } from '../config.js';
import { KEYS, isPlainObject, readJson, writeJson } from '../storage.js';
import { checkVerifier, makeVerifier } from '../security/verifier.js';
import { isUserRecord } from '../state/session.js';

export const EMERGENCY_USER = Object.freeze({ id: 0, username: 'Admin de Emergencia', role: 'administrador' });

const secretOf = (username, password) => `${username}:${password}`;

function readCreds() {
  return readJson(KEYS.OFFLINE_CREDS, { accept: isPlainObject }) || {};
}

// After an online login: adds or replaces the entry of that name.
export async function rememberCredentials(username, password, user) {
  const { token: _dropped, ...userObj } = user;
  const hash = await makeVerifier(secretOf(username, password));
  const creds = readCreds();
  creds[username] = { hash, userObj };
  writeJson(KEYS.OFFLINE_CREDS, creds);
}

// The stored user record when name (exactly as typed) and password match.
export async function offlineUser(username, password) {
  const creds = readCreds();
  if (!Object.prototype.hasOwnProperty.call(creds, username)) return null;
  const entry = creds[username];
  if (!isPlainObject(entry) || !isUserRecord(entry.userObj)) return null;
  return (await checkVerifier(secretOf(username, password), entry.hash)) ? { ...entry.userObj } : null;
}

function emergencyConfigured(verifier = EMERGENCY_VERIFIER) {
  return typeof verifier === 'string' && verifier !== '';
}

export async function isEmergencyLogin(username, password, verifier = EMERGENCY_VERIFIER) {
  return emergencyConfigured(verifier) && checkVerifier(secretOf(username, password), verifier);
}
