import { registerFeature } from '../plugin/page.js';
import { setupInstallOffer } from './index.js';

registerFeature({ key: 'install', ready: setupInstallOffer });
