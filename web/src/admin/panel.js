// An administrators' tab as a staff feature: its panel is built at each
// administrator's login by `create(panel, session)` -> { load, stop }, the
// tab's loader runs `load`, and logout runs `stop`.
import { byId } from '../dom.js';
import { registerTabLoader } from '../frame/tabs.js';
import { registerStaffFeature } from '../staff/registry.js';

export function registerAdminPanel({ name, tabId, panelId, create }) {
  let current = null;
  registerTabLoader(tabId, () => current?.load());
  registerStaffFeature({
    name,
    roles: ['administrador'],
    start(session) {
      const panel = byId(panelId);
      if (!panel) return () => {};
      const mine = create(panel, session);
      current = mine;
      return () => {
        if (current === mine) current = null;
        mine.stop();
      };
    },
  });
}
