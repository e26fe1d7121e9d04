// The fleet, tab "Máquinas", for administrators.
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'devices',
  tab: {
    id: 'tab-dispositivos',
    panel: 'panel-dispositivos',
    label: 'Máquinas',
    badge: { id: 'int-badge', tone: 'notice' },
    administrators: true,
  },
  roles: ['administrador'],
  staff: true,
});
