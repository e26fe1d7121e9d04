// Window behaviour driven from the page: moving the frameless window, keeping
// it on top, the screen position (docked strip or floating), the notice for a
// second start and the forced restart. Everything here acts through the host
// bridge and does nothing without it, except the position prompt from the menu.
import { setupAlwaysOnTop } from './alwaysOnTop.js';
import { setupAlreadyRunning } from './alreadyRunning.js';
import { setupDragRegion } from './drag.js';
import { setupPosition } from './position.js';
import { wrapRelaunch } from './restart.js';

// Before any other feature can hold on to the host's relaunch.
wrapRelaunch();

export function setupWindow() {
  setupDragRegion();
  setupAlwaysOnTop();
  setupPosition();
  setupAlreadyRunning();
}
