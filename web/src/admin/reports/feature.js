// Report review, tab "Reportes", for administrators.
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'reports',
  tab: {
    id: 'tab-reportes',
    panel: 'panel-reportes',
    label: 'Reportes',
    badge: { id: 'reportes-badge', tone: 'alert' },
    administrators: true,
  },
  roles: ['administrador'],
  staff: true,
});
