// Saves of records that carry an edit version (promotions, accounts,
// laboratories). The save names the version it was based on; when the server
// refuses it (409) and the stored record has moved on, the user chooses:
// reload what is stored, overwrite it with this edit, or keep editing.
//
//   const r = await saveVersioned({
//     version: record.version,
//     send: (version) => apiPostJson('x.php', { ...fields, version }),
//     current: async () => storedRecordOrNull,
//     reload: (fresh) => showInTheForm(fresh),
//   });
//   if (r.conflict) ...   // 'reload' or 'cancel': the dialog has told it all
import { askConflict } from '../dialogs/conflict.js';

const hasVersion = (v) => v !== undefined && v !== null && String(v).trim() !== '';

/** True when a refusal of a save based on `sent` is that the stored record (`fresh`) has moved on. */
function isStale(result, sent, fresh) {
  return (
    !!result &&
    !result.ok &&
    result.status === 409 &&
    hasVersion(sent) &&
    !!fresh &&
    hasVersion(fresh.version) &&
    String(fresh.version) !== String(sent)
  );
}

export async function saveVersioned({ version, send, current, reload }) {
  let sent = hasVersion(version) ? String(version) : '';
  for (;;) {
    const r = await send(sent);
    if (r.ok || r.status !== 409 || !hasVersion(sent)) return r;
    // Another 409 (a taken name, the last administrator) is the server's own verdict.
    const fresh = await current();
    if (!isStale(r, sent, fresh)) return r;
    const choice = await askConflict(r.message);
    if (choice === 'overwrite') {
      sent = String(fresh.version);
      continue;
    }
    if (choice === 'reload') await reload(fresh);
    return { ...r, conflict: choice };
  }
}
