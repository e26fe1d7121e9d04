// The notification bell and panel, for anyone logged in.
import { registerFeature } from '../plugin/page.js';

registerFeature({
  key: 'notifications',
  staff: true,
});
