// Updates asked for from the page: the menu entry "Buscar Actualizaciones".
// (The offer at start lives with the login, the remote command with the
// fleet; all three go through updater.js.)
import { registerFeature } from '../plugin/page.js';
import { setupMenuCheck } from './menuCheck.js';

registerFeature({ key: 'updates', ready: setupMenuCheck });
