// Test build of the page: as shipped, plus handles on the session, its polls
// and the realtime connection, which the shipped page keeps in its bundle.
import '../fixtures/harness.js';
import { getCurrentUser, getSessionToken } from '../../../web/src/state/session.js';
import { startSessionPoll } from '../../../web/src/state/polls.js';
import { getSocket, isConnected } from '../../../web/src/realtime/connection.js';

window.orbiaSession = {
  getCurrentUser,
  getSessionToken,
  isConnected,
  socketId: () => getSocket()?.id ?? null,
  // A poll whose rounds are counted in window.pollRounds.
  startCountingPoll(ms) {
    window.pollRounds = 0;
    window.stopPoll = startSessionPoll(() => {
      window.pollRounds += 1;
    }, ms);
  },
};
