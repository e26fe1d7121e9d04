// The sites and workstations a target picker offers (sedes.php), read once
// per session and again on demand (after a change in the devices panel).
import { apiGet } from '../api/client.js';
import { on, SESSION_CHANGED } from '../bus.js';

export const TARGET_CHOICES_CHANGED = 'orbia:destinos';

let current = { sedes: [], equipos: [] };
let loading = null;

export const targetChoices = () => current;

/** Reads the choices again; answers them (the last known on a failure). */
export function reloadTargetChoices() {
  if (!loading) {
    loading = apiGet('sedes.php', {}).then((r) => {
      loading = null;
      if (r.ok) {
        current = { sedes: r.body.sedes ?? [], equipos: r.body.equipos ?? [] };
        window.dispatchEvent(new CustomEvent(TARGET_CHOICES_CHANGED, { detail: current }));
      } else {
        console.warn('No se pudieron cargar las sedes:', r.message);
      }
      return current;
    });
  }
  return loading;
}

/** Runs `fn(choices)` now and after every reload; answers the function that stops it. */
export function followTargetChoices(fn) {
  const listener = (e) => fn(e.detail);
  window.addEventListener(TARGET_CHOICES_CHANGED, listener);
  fn(current);
  return () => window.removeEventListener(TARGET_CHOICES_CHANGED, listener);
}

// Nothing of one session's fleet is kept for the next.
on(SESSION_CHANGED, () => {
  current = { sedes: [], equipos: [] };
});
