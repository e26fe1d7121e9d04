// The staff part (plugin/registry.js): the composer, for staff.
import { startComposer } from './composer.js';

export default { feature: 'broadcast', start: startComposer };
