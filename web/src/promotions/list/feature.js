// The management list, tab "Promos", for staff.
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'promotions-list',
  tab: { id: 'tab-management', panel: 'panel-management', label: 'Promos' },
  roles: ['administrador', 'moderador'],
  staff: true,
});
