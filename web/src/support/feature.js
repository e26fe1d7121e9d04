// Support: the dialog for everyone from the menu, and the administrators'
// tab "Tickets" (staff.js, loaded at login).
import { registerFeature } from '../plugin/page.js';
import { setupSupportDialog } from './index.js';

registerFeature({
  key: 'support',
  ready: setupSupportDialog,
  tab: { id: 'tab-soporte', panel: 'panel-soporte', label: 'Tickets', administrators: true },
  roles: ['administrador'],
  staff: true,
});
