// Publishing releases, tab "Actualizaciones", for administrators.
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'releases',
  tab: { id: 'tab-actualizaciones', panel: 'panel-actualizaciones', label: 'Actualizaciones', administrators: true },
  roles: ['administrador'],
  staff: true,
});
