// Panels that ask the server about a period of days: the range is checked
// before asking, the status line says what is happening, and only the
// current session's answer is drawn.
import { refusalText } from '../api/client.js';
import { isCurrentSession } from '../state/session.js';
import { rangeProblem } from './days.js';

const NETWORK = 'No se pudo conectar con el servidor.';

/**
 * A `load()` for a panel: `query()` gives the fields (with `desde` and
 * `hasta`), `request(q)` asks (a latestOnly call), `draw(body, q)` shows an
 * answer; `failure` is the text for a refusal without a message of its own.
 */
export function periodLoader({ status, query, request, generation, failure, draw }) {
  return async function load() {
    const q = query();
    const problem = rangeProblem(q.desde, q.hasta);
    if (problem) {
      status.textContent = problem;
      return;
    }
    status.textContent = 'Cargando…';
    const r = await request(q);
    if (!r || !isCurrentSession(generation)) return;
    if (!r.ok) {
      status.textContent = r.answered ? refusalText(r, failure) : NETWORK;
      return;
    }
    draw(r.body, q);
  };
}
