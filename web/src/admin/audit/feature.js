// The audit log of staff actions, tab "Auditoría", for administrators.
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'audit',
  tab: { id: 'tab-auditoria', panel: 'panel-auditoria', label: 'Auditoría', administrators: true },
  roles: ['administrador'],
  staff: true,
});
