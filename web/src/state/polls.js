// Work repeated while someone is logged in (the notification and report
// polls): runs at once and then every `intervalMs`, skips a round while the
// previous one is still in flight, and stops by itself when the session
// changes (logout, another user), so no answer of an old session is acted on.
//
//   const stop = startSessionPoll(fetchNotificaciones, 5000);
//
// The task gets the session generation it runs under; it can check
// isCurrentSession(generation) before touching the page.
import { on, SESSION_CHANGED } from '../bus.js';
import { getSessionGeneration } from './session.js';

export function startSessionPoll(task, intervalMs) {
  const generation = getSessionGeneration();
  let inFlight = false;
  let timer = null;
  let offChange = null;

  const round = async () => {
    if (inFlight) return;
    inFlight = true;
    try {
      await task(generation);
    } catch (err) {
      console.error('Error en una consulta periódica:', err);
    } finally {
      inFlight = false;
    }
  };
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    if (offChange) offChange();
    offChange = null;
  };

  offChange = on(SESSION_CHANGED, stop);
  timer = setInterval(round, intervalMs);
  round();
  return stop;
}
