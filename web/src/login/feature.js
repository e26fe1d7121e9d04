// The login's set-up, and the saved login restored in the start-up sequence.
import { registerFeature } from '../plugin/page.js';
import { restoreSavedLogin, setupLogin } from './index.js';

registerFeature({ key: 'login', ready: setupLogin, loginRestorer: restoreSavedLogin });
