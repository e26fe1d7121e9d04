// Every feature of the page, one line each: adding a feature is adding its
// folder, with a feature.js that registers its descriptor (see
// plugin/registry.js), and its line here. The order is the order of the
// tabs in the strip, of the set-up at page ready and of the staff parts'
// starts at login. Only this file imports the feature.js files.
import './notifications/feature.js';
import './promotions/editor/feature.js';
import './feed/feature.js';
import './window/feature.js';
import './login/feature.js';
import './fleet/feature.js';
import './exit/feature.js';
import './updates/feature.js';
import './promotions/list/feature.js';
import './admin/reports/feature.js';
import './admin/users/feature.js';
import './admin/laboratories/feature.js';
import './admin/releases/feature.js';
import './support/feature.js';
import './install/feature.js';
import './interventions/feature.js';
import './admin/devices/feature.js';
import './broadcast/feature.js';
import './admin/stats/feature.js';
import './admin/audit/feature.js';
