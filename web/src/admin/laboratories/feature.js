// Laboratories, tab "Laboratorios", for administrators.
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'laboratories',
  tab: { id: 'tab-laboratorios', panel: 'panel-laboratorios', label: 'Laboratorios', administrators: true },
  roles: ['administrador'],
  staff: true,
});
