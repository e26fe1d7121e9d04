// Password checks the page keeps for working without the server (the offline
// login, the learned exit password, the emergency login of a build that
// configures one). Nothing here stores a password: a verifier is the
// self-describing text "pbkdf2$<iterations>$<salt>$<hash>" (PBKDF2-SHA-256,
// salt and hash in base64), slow to guess even when the storage is copied.
// Older pages kept a bare SHA-256 digest (64 hex digits); it is still
// accepted, and the caller replaces it at the next online success.

const PBKDF2_ITERATIONS = 310000;
const HASH_BITS = 256;
const SALT_BYTES = 16;
const LEGACY = /^[0-9a-f]{64}$/;
const FORM = /^pbkdf2\$(\d{1,9})\$([A-Za-z0-9+/]+={0,2})\$([A-Za-z0-9+/]+={0,2})$/;

const subtle = () => globalThis.crypto.subtle;
const utf8 = (text) => new TextEncoder().encode(String(text));

function toBase64(bytes) {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

function fromBase64(text) {
  const bin = atob(text);
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

// Same length and same bytes, looking at every byte.
function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i += 1) diff |= a[i] ^ b[i];
  return diff === 0;
}

async function sha256Hex(text) {
  const digest = new Uint8Array(await subtle().digest('SHA-256', utf8(text)));
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function derive(secret, salt, iterations) {
  const key = await subtle().importKey('raw', utf8(secret), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle().deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, key, HASH_BITS);
  return new Uint8Array(bits);
}

export async function makeVerifier(secret, { iterations = PBKDF2_ITERATIONS, salt } = {}) {
  const saltBytes = salt || globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const hash = await derive(secret, saltBytes, iterations);
  return `pbkdf2$${iterations}$${toBase64(saltBytes)}$${toBase64(hash)}`;
}

export const isLegacyDigest = (stored) => typeof stored === 'string' && LEGACY.test(stored);

// Whether `secret` matches the stored verifier (or legacy digest). Anything
// else stored, including nothing, never matches.
export async function checkVerifier(secret, stored) {
  if (typeof stored !== 'string') return false;
  if (isLegacyDigest(stored)) return sameBytes(utf8(await sha256Hex(secret)), utf8(stored));
  const parts = FORM.exec(stored);
  if (!parts) return false;
  const iterations = Number(parts[1]);
  if (iterations < 1) return false;
  const expected = fromBase64(parts[3]);
  return sameBytes(await derive(secret, fromBase64(parts[2]), iterations), expected);
}

// Local back-off after repeated failed offline checks: three free tries,
// then a wait that doubles from 5 s up to 5 minutes. `record` is what the
// caller keeps ({ failures, until }), absent at first.
const FREE_FAILURES = 3;
const FIRST_WAIT_MS = 5000;
const MAX_WAIT_MS = 300000;

function cleanRecord(record) {
  const failures = Number(record && record.failures);
  const until = Number(record && record.until);
  return {
    failures: Number.isInteger(failures) && failures > 0 ? failures : 0,
    until: Number.isFinite(until) ? until : 0,
  };
}

export function backoffWaitMs(record, now) {
  const { until } = cleanRecord(record);
  return until > now ? until - now : 0;
}

export function afterFailure(record, now) {
  const failures = cleanRecord(record).failures + 1;
  if (failures < FREE_FAILURES) return { failures, until: 0 };
  const wait = Math.min(MAX_WAIT_MS, FIRST_WAIT_MS * 2 ** (failures - FREE_FAILURES));
  return { failures, until: now + wait };
}
