// Loads the staff panels the first time someone logs in; the public page
// never downloads them. The chunk registers its features (registry.js), which
// start for the session that is open by then.
import { on, SESSION_CHANGED } from '../bus.js';
import { getCurrentUser } from '../state/session.js';

let loading = null;

export function loadStaffPanels() {
  if (!loading) {
    loading = import('./panels.js').catch((err) => {
      // A failed load (e.g. a chunk missing after a botched update) is tried
      // again at the next login instead of leaving staff without panels.
      loading = null;
      console.error('No se pudieron cargar los paneles del personal:', err);
      throw err;
    });
  }
  return loading;
}

// A restored login announces itself through the same event.
on(SESSION_CHANGED, () => {
  if (getCurrentUser() !== null) loadStaffPanels().catch(() => {});
});
