// Updates asked for from the page: the menu entry "Buscar Actualizaciones".
// (The offer at start lives with the login, the remote command with the
// fleet; all three go through updater.js.)
import { onPageReady } from '../startup.js';
import { setupMenuCheck } from './menuCheck.js';

onPageReady(setupMenuCheck);
