// The staff part (plugin/registry.js): staff pages hear of new requests.
import { EVENTS } from '../realtime/events.js';
import { announceIntervention } from './pending.js';

export default {
  feature: 'interventions',
  events: { [EVENTS.NUEVA_INTERVENCION]: ({ payload }) => announceIntervention(payload) },
};
