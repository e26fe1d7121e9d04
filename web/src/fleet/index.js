// The workstation as a member of the fleet: its realtime connection, its
// registration and the remote commands it obeys.
import { onPageReady } from '../startup.js';
import { onServerEvent, setupSocket } from '../realtime/connection.js';
import { EVENTS } from '../realtime/events.js';
import { ejecutarComando } from './commands.js';
import { setupRegistration } from './registration.js';

export { ensureUserRegistered, openRegistrationModal } from './registration.js';
export { ejecutarComando } from './commands.js';

onPageReady(() => {
  onServerEvent(EVENTS.EJECUTAR_COMANDO, ({ payload, ack }) => ejecutarComando(payload.comando, ack));
  setupSocket();
  setupRegistration();
});
