// The main menu's open/close rules. What each entry does belongs to the
// feature behind it; entries register their own click handlers.
import { byId, hide } from '../dom.js';

export function closeMenu() {
  hide(byId('settings-dropdown'));
}

export function setupMenu() {
  const button = byId('settings-btn');
  const dropdown = byId('settings-dropdown');
  if (!button || !dropdown) return;

  button.addEventListener('click', (e) => {
    e.stopPropagation();
    dropdown.classList.toggle('hidden');
  });
  document.addEventListener('click', (e) => {
    if (!button.contains(e.target) && !dropdown.contains(e.target)) closeMenu();
  });
  // Any entry closes the menu, except the theme entry (its new label should
  // be seen); the image-size list is no button and keeps it open too.
  dropdown.addEventListener('click', (e) => {
    const entry = e.target.closest('button');
    if (entry && dropdown.contains(entry) && entry.id !== 'theme-toggle-btn') closeMenu();
  });
}
