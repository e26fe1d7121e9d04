// The local back-off of an offline password check, kept in storage so a
// restart does not reset it (see verifier.js for the rule).
import { KEYS, readJson, writeJson, removeKey } from '../storage.js';
import { afterFailure, backoffWaitMs } from './verifier.js';

function localBackoff(key) {
  return {
    waitMs: () => backoffWaitMs(readJson(key), Date.now()),
    fail: () => writeJson(key, afterFailure(readJson(key), Date.now())),
    clear: () => removeKey(key),
  };
}

export const offlineLoginBackoff = localBackoff(KEYS.OFFLINE_LOGIN_BACKOFF);
export const exitBackoff = localBackoff(KEYS.EXIT_BACKOFF);

export const backoffText = (ms) => `Demasiados intentos sin conexión. Espera ${Math.ceil(ms / 1000)} s.`;
