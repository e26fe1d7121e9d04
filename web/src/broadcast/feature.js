// Alerts and reminders: shown on every workstation (index.js) as the server
// sends them; staff send them from the composer (staff.js, loaded at
// login), and administrators have the tab "Alerta Global" for it.
import { EVENTS } from '../realtime/events.js';
import { registerFeature } from '../plugin/page.js';
import { onGlobalAlert, onReminder, setupBroadcast } from './index.js';

registerFeature({
  key: 'broadcast',
  ready: setupBroadcast,
  events: { [EVENTS.NUEVO_MENSAJE_GLOBAL]: onGlobalAlert, [EVENTS.EVENTO_NUEVO_RECORDATORIO]: onReminder },
  tab: { id: 'tab-broadcast', panel: 'panel-broadcast', label: 'Alerta Global', administrators: true },
  roles: ['administrador', 'moderador'],
  staff: true,
});
