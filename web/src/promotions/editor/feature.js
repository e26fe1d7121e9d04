// The promotion editor, for staff (opened from the list, a notification or a
// report).
import { registerFeature } from '../../plugin/page.js';

registerFeature({
  key: 'promotion-editor',
  roles: ['administrador', 'moderador'],
  staff: true,
});
