// What became of an update, decided from what this workstation remembers
// of it: the version it was installing, and whether that attempt already
// failed. Pure, so it is tested under Node.

const REASON_MAX_CHARS = 300;

// The numbers of a MAYOR.MENOR.PARCHE version (a leading "v" and any
// pre-release or build part aside), or null.
function versionNumbers(text) {
  const m = /^[vV]?(\d+)\.(\d+)\.(\d+)/.exec(String(text ?? '').trim());
  return m ? m.slice(1).map(Number) : null;
}

// True when `running` is `target` or newer.
export function reachedVersion(running, target) {
  const a = versionNumbers(running);
  const b = versionNumbers(target);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return true;
}

export function reasonText(err) {
  const text = String(err && err.message ? err.message : (err ?? ''))
    .replace(/\s+/g, ' ')
    .trim();
  return [...(text || 'Sin motivo indicado')].slice(0, REASON_MAX_CHARS).join('');
}

// The record kept while an installation runs, and after it failed.
export const installingRecord = (version) => ({ version, estado: 'instalando' });
export const failedRecord = (version, err) => ({ version, estado: 'fallida', motivo: reasonText(err) });

// The report for the server (resultado_actualizacion.php) from the kept
// record and the version the program runs now, or null when there is
// nothing to report yet: no record, or an installation still running in
// this program run (`installingHere`).
export function resultReport(record, { deviceId, runningVersion, installingHere }) {
  if (!record || typeof record.version !== 'string' || !deviceId) return null;
  const base = { device_id: deviceId, version: record.version };
  if (record.estado === 'fallida') {
    return { ...base, resultado: 'fallida', version_actual: runningVersion || '', motivo: reasonText(record.motivo) };
  }
  if (record.estado !== 'instalando' || installingHere || !runningVersion) return null;
  if (reachedVersion(runningVersion, record.version)) {
    return { ...base, resultado: 'instalada', version_actual: runningVersion };
  }
  return {
    ...base,
    resultado: 'fallida',
    version_actual: runningVersion,
    motivo: `Tras reiniciar, el equipo sigue con la versión ${runningVersion}.`,
  };
}
