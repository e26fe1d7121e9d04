import { registerFeature } from '../plugin/page.js';
import { setupWindow } from './index.js';

registerFeature({ key: 'window', ready: setupWindow });
