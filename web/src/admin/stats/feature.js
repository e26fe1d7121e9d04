// Statistics, tab "Estadísticas", for administrators.
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'stats',
  tab: { id: 'tab-estadisticas', panel: 'panel-estadisticas', label: 'Estadísticas', administrators: true },
  roles: ['administrador'],
  staff: true,
});
