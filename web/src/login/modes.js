// What each user mode shows: the public view (nobody logged in), a
// moderator, or an administrator (every other role). Follows the session.
import { byId, hide, show } from '../dom.js';
import { administratorsTabIds } from '../frame/tabs.js';
import { el, replaceChildren } from '../ui/el.js';

const ROLE_SHORT = { administrador: 'Admin', moderador: 'Mod' };

const roleShort = (user) => ROLE_SHORT[user.role] || 'User';

function badgeText(user) {
  return `${user.username} (${roleShort(user)})`;
}

// The name gives way (cut with an ellipsis, whole in the tooltip) and the
// role never does: in the narrow window the role is what must be read.
function renderBadge(badge, user) {
  if (!user) {
    replaceChildren(badge);
    badge.removeAttribute('title');
    return;
  }
  replaceChildren(
    badge,
    el('span', { class: 'min-w-0 truncate' }, user.username),
    el('span', { class: 'user-role shrink-0 whitespace-nowrap' }, ` (${roleShort(user)})`)
  );
  badge.title = badgeText(user);
}

const isModerator = (user) => !!user && user.role === 'moderador';

function setShown(ids, shown) {
  for (const id of ids) (shown ? show : hide)(byId(id));
}

export function applyUserMode(user) {
  const loggedIn = !!user;
  setShown(['public-login-btn'], !loggedIn);
  setShown(['auth-controls', 'admin-tabs', 'chat-input-area', 'logout-container'], loggedIn);
  const badge = byId('user-badge');
  if (badge) renderBadge(badge, user);
  // Moderators and the public view see none of the administrators' tools.
  const admin = loggedIn && !isModerator(user);
  setShown([...administratorsTabIds(), 'opt-admin', 'admin-settings-container'], admin);
  if (!loggedIn) {
    byId('notif-panel')?.classList.add('translate-x-full');
  }
}
