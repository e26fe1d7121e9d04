// The workstation's identity in the fleet: the one reader and writer of the
// five keys. orbia_device_id is the identity itself (kept across renames,
// bound on the realtime connection, sent with intervention requests);
// orbia_pc_id is its copy, orbia_user_name the copy of orbia_device_name.
import { KEYS, readText, writeText } from '../storage.js';

// The server keeps user codes up to 100 characters; a code is the name
// without white space plus five digits, so names stop at 95.
export const NAME_MAX_CHARS = 95;
const NAME_MIN_CHARS = 2;

const clean = (v) => (typeof v === 'string' && v.trim() !== '' ? v : null);

export function readIdentity() {
  return {
    deviceId: clean(readText(KEYS.DEVICE_ID)),
    pcId: clean(readText(KEYS.PC_ID)),
    deviceName: clean(readText(KEYS.DEVICE_NAME)),
    userName: clean(readText(KEYS.USER_NAME)),
    userCode: clean(readText(KEYS.USER_CODE)),
  };
}

// What a repair writes for an identity whose copies disagree or are
// missing: the original wins over its copy, a lone copy is taken back.
// Answers the keys to write ({} when nothing needs fixing).
export function identityRepairs(identity) {
  const fixes = {};
  const id = identity.deviceId ?? identity.pcId;
  if (id !== null) {
    if (identity.deviceId !== id) fixes[KEYS.DEVICE_ID] = id;
    if (identity.pcId !== id) fixes[KEYS.PC_ID] = id;
  }
  const name = identity.deviceName ?? identity.userName;
  if (name !== null) {
    if (identity.deviceName !== name) fixes[KEYS.DEVICE_NAME] = name;
    if (identity.userName !== name) fixes[KEYS.USER_NAME] = name;
  }
  return fixes;
}

// Repairs the stored identity and answers it as it now stands.
export function repairIdentity() {
  for (const [key, value] of Object.entries(identityRepairs(readIdentity()))) writeText(key, value);
  return readIdentity();
}

export function isRegistered(identity) {
  return identity.pcId !== null && identity.userName !== null && identity.userCode !== null;
}

// The name as the form takes it: trimmed; null when it is too short.
export function registrationName(text) {
  const name = String(text ?? '').trim();
  const length = [...name].length;
  if (length < NAME_MIN_CHARS || length > NAME_MAX_CHARS) return null;
  return name;
}

// The name without any white space, then a whole number from 10000 to 99999.
export function makeUserCode(name, random = Math.random) {
  const digits = 10000 + Math.min(89999, Math.floor(random() * 90000));
  return `${String(name).replace(/\s+/g, '')}${digits}`;
}

export function newDeviceId() {
  return crypto.randomUUID();
}

export function writeIdentity({ deviceId, name, userCode }) {
  writeText(KEYS.DEVICE_ID, deviceId);
  writeText(KEYS.PC_ID, deviceId);
  writeText(KEYS.DEVICE_NAME, name);
  writeText(KEYS.USER_NAME, name);
  writeText(KEYS.USER_CODE, userCode);
}
