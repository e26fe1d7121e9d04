// Updates asked for from the page: the menu entry "Buscar Actualizaciones",
// and the results of installations reported to the server.
// (The offer at start lives with the login, the remote command with the
// fleet; all three go through updater.js.)
import { registerFeature } from '../plugin/page.js';
import { setupMenuCheck } from './menuCheck.js';
import { sendUpdateResult } from './results.js';

// At start the result of the last installation (if the server does not have
// it yet) is sent.
registerFeature({
  key: 'updates',
  ready() {
    setupMenuCheck();
    sendUpdateResult();
  },
});
