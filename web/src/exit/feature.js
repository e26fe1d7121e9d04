import { registerFeature } from '../plugin/page.js';
import { setupExit } from './index.js';

registerFeature({ key: 'exit', ready: setupExit });
