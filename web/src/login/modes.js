// What each user mode shows: the public view (nobody logged in), a
// moderator, or an administrator (every other role). Follows the session.
import { byId, hide, show } from '../dom.js';
import { ADMIN_TAB_IDS } from '../frame/tabs.js';

const ROLE_SHORT = { administrador: 'Admin', moderador: 'Mod' };

export function badgeText(user) {
  return `${user.username} (${ROLE_SHORT[user.role] || 'User'})`;
}

export const isModerator = (user) => !!user && user.role === 'moderador';

function setShown(ids, shown) {
  for (const id of ids) (shown ? show : hide)(byId(id));
}

export function applyUserMode(user) {
  const loggedIn = !!user;
  setShown(['public-login-btn'], !loggedIn);
  setShown(['auth-controls', 'admin-tabs', 'chat-input-area', 'logout-container'], loggedIn);
  const badge = byId('user-badge');
  if (badge) badge.textContent = loggedIn ? badgeText(user) : '';
  // Moderators and the public view see none of the administrators' tools.
  const admin = loggedIn && !isModerator(user);
  setShown([...ADMIN_TAB_IDS, 'opt-admin', 'admin-settings-container'], admin);
  if (!loggedIn) {
    byId('notif-panel')?.classList.add('translate-x-full');
  }
}
