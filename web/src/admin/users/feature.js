// Staff accounts, tab "Usuarios", for administrators.
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'users',
  tab: { id: 'tab-users', panel: 'panel-users', label: 'Usuarios', administrators: true },
  roles: ['administrador'],
  staff: true,
});
