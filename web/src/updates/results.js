// The result of an update for the server's releases panel: the version
// being installed is kept before the host installs it; a failed
// installation, or the version the program runs when it starts again, says
// what became of it. The report is sent at start and retried until the
// server answers, which counts it once per workstation and release.
import { apiPostJson, noAnswer } from '../api/client.js';
import { readIdentity } from '../fleet/identity.js';
import { hostVersion } from '../host/bridge.js';
import { KEYS, readJson, readText, removeKey, writeJson, writeText } from '../storage.js';
import { failedRecord, installingRecord, resultReport } from './outcome.js';

const RETRY_MS = [60000, 300000, 1800000];

let retry = null;
let attempt = 0;

// Before the host installs `version`.
export function noteInstalling(version) {
  writeJson(KEYS.UPDATE_RESULT, installingRecord(version));
  writeText(KEYS.UPDATE_INSTALLING, version, { kind: 'session' });
}

// The host refused or failed to install `version`.
export function noteInstallFailed(version, err) {
  removeKey(KEYS.UPDATE_INSTALLING, { kind: 'session' });
  writeJson(KEYS.UPDATE_RESULT, failedRecord(version, err));
  sendUpdateResult();
}

function scheduleRetry() {
  if (retry !== null) return;
  const delay = RETRY_MS[Math.min(attempt, RETRY_MS.length - 1)];
  attempt += 1;
  retry = setTimeout(() => {
    retry = null;
    sendUpdateResult();
  }, delay);
}

// Sends the kept result, if there is one to send; forgets it once the
// server answered (a refusal too: it would refuse it again).
export async function sendUpdateResult() {
  const record = readJson(KEYS.UPDATE_RESULT);
  if (!record) return;
  let runningVersion = null;
  try {
    runningVersion = await hostVersion();
  } catch (err) {
    console.warn('No se pudo leer la versión del programa:', err);
  }
  const report = resultReport(record, {
    deviceId: readIdentity().deviceId,
    runningVersion,
    installingHere: readText(KEYS.UPDATE_INSTALLING, { kind: 'session' }) === record.version,
  });
  if (!report) return;
  const result = await apiPostJson('resultado_actualizacion.php', report);
  if (noAnswer(result)) {
    scheduleRetry();
    return;
  }
  if (!result.ok) console.warn('El servidor no registró el resultado de la actualización:', result.message);
  attempt = 0;
  // Only the record that was sent: another attempt may have replaced it.
  const now = readJson(KEYS.UPDATE_RESULT);
  if (now && now.version === record.version && now.estado === record.estado) removeKey(KEYS.UPDATE_RESULT);
}
