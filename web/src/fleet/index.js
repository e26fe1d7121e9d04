// The workstation as a member of the fleet: its realtime connection, its
// registration, the remote commands it obeys and the snapshots it sends.
import { setupSocket } from '../realtime/connection.js';
import { hostSnapshot } from '../host/bridge.js';
import { ejecutarComando } from './commands.js';
import { setupRegistration } from './registration.js';

export function setupFleet() {
  setupSocket();
  setupRegistration();
}

export const onCommand = ({ payload, ack }) => ejecutarComando(payload.comando, ack);

export async function onSnapshotRequest({ ack }) {
  if (ack) ack(await hostSnapshot());
}
