// Interventions: the request from the main menu on every workstation, and
// for staff the notice of each new request (staff.js, loaded at login).
import { registerFeature } from '../plugin/page.js';
import { setupInterventionRequest } from './index.js';

registerFeature({
  key: 'interventions',
  ready: setupInterventionRequest,
  roles: ['administrador', 'moderador'],
  staff: true,
});
