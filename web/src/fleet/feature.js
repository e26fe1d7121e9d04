// The fleet plugs into the page: the connection and the registration at page
// ready, the commands and snapshot requests the server sends.
import { EVENTS } from '../realtime/events.js';
import { registerFeature } from '../plugin/page.js';
import { onCommand, onSnapshotRequest, setupFleet } from './index.js';

registerFeature({
  key: 'fleet',
  ready: setupFleet,
  events: { [EVENTS.EJECUTAR_COMANDO]: onCommand, [EVENTS.TOMAR_CAPTURA]: onSnapshotRequest },
});
