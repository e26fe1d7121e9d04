// The round menu over a promotion's media: download the uploaded file (or
// open the external original) and report the promotion.
import { siteFileUrl } from '../api/client.js';
import { parseExternalUrl } from './externalUrl.js';

const ICON_BARS =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" fill="none" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2.2" stroke-linecap="round"><path d="M4 7h16M4 12h16M4 17h16"/></svg>';
const ICON_DOWNLOAD =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 shrink-0" fill="none" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 4v11m0 0l-4-4m4 4l4-4M5 19h14"/></svg>';
const ICON_OPEN =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 shrink-0" fill="none" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/></svg>';
const ICON_FLAG =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 shrink-0" fill="none" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 21V4m0 0h11l-2 4 2 4H5"/></svg>';

const ENTRY_CLASS =
  'flex items-center gap-2 w-full px-3 py-2 text-left text-xs font-medium text-neutral-700 dark:text-neutral-200 hover:bg-emerald-50 dark:hover:bg-neutral-700 transition-colors';
const REPORT_CLASS =
  'btn-report flex items-center gap-2 w-full px-3 py-2 text-left text-xs font-medium text-red-600 dark:text-red-400 hover:bg-red-50 dark:hover:bg-neutral-700 transition-colors';

const isGiven = (v) => v !== undefined && v !== null && v !== '';

/**
 * The address "Ver original" opens: the stored address with its embed view
 * turned back into the normal one. A pasted embed snippet is not an address,
 * so its recognised address stands in for it.
 */
function originalAddress(urlExterna) {
  const raw = String(urlExterna).trim();
  const address = /^https?:\/\//i.test(raw) ? raw : parseExternalUrl(raw).url;
  return address.replace('/view?embed', '/view');
}

function entry(tag, cls, icon, label, title) {
  const el = document.createElement(tag);
  el.className = cls;
  el.title = title;
  el.insertAdjacentHTML('afterbegin', icon);
  el.append(label);
  return el;
}

/** The menu element for a promotion message with media. */
export function buildActionMenu(promoId, imageOriginal, urlExterna) {
  const menu = document.createElement('div');
  menu.className = 'action-menu absolute top-2 right-2 z-10';
  menu.dataset.promoId = String(promoId);

  const button = document.createElement('button');
  button.type = 'button';
  button.className =
    'action-menu-btn flex items-center justify-center w-8 h-8 rounded-full bg-black/50 hover:bg-black/70 text-white shadow-md transition-colors';
  button.setAttribute('aria-label', 'Opciones');
  button.setAttribute('aria-expanded', 'false');
  button.insertAdjacentHTML('afterbegin', ICON_BARS);

  const dropdown = document.createElement('div');
  dropdown.className =
    'action-menu-dropdown hidden absolute right-0 mt-1 w-40 py-1 overflow-hidden rounded-xl bg-white dark:bg-neutral-800 border border-neutral-200 dark:border-neutral-700 shadow-xl';

  if (isGiven(imageOriginal)) {
    const link = entry('a', `btn-download ${ENTRY_CLASS}`, ICON_DOWNLOAD, 'Descargar', 'Descargar');
    link.href = siteFileUrl(imageOriginal);
    dropdown.appendChild(link);
  } else if (isGiven(urlExterna)) {
    const link = entry('a', `btn-open-original ${ENTRY_CLASS}`, ICON_OPEN, 'Ver original', 'Abrir original');
    link.href = originalAddress(urlExterna);
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    dropdown.appendChild(link);
  }
  const report = entry('button', REPORT_CLASS, ICON_FLAG, 'Reportar', 'Reportar');
  report.type = 'button';
  dropdown.appendChild(report);

  menu.append(button, dropdown);
  return menu;
}

// Messages are positioned, and a later one paints over an earlier one's
// drop-down (an entering one is also a stacking context of its own): the
// message with the open menu is lifted above the later ones.
const LIFTED = 'z-20';

export function closeAllMenus(root = document) {
  for (const open of root.querySelectorAll('.action-menu-dropdown:not(.hidden)')) {
    open.classList.add('hidden');
    const btn = open.parentElement && open.parentElement.querySelector('.action-menu-btn');
    if (btn) btn.setAttribute('aria-expanded', 'false');
    open.closest('.feed-message')?.classList.remove(LIFTED);
  }
}

/** Opens the menu's drop-down, or closes it when open; any other open one closes. */
export function toggleMenu(button) {
  const dropdown = button.parentElement.querySelector('.action-menu-dropdown');
  const opening = dropdown.classList.contains('hidden');
  closeAllMenus();
  if (opening) {
    dropdown.classList.remove('hidden', 'bottom-full', 'mb-1');
    button.setAttribute('aria-expanded', 'true');
    button.closest('.feed-message')?.classList.add(LIFTED);
    // The newest message sits at the bottom of the history: open upwards
    // when the drop-down would otherwise end below the visible part.
    const view = button.closest('#chat-history');
    if (view) {
      const limit = view.getBoundingClientRect().bottom;
      const drop = dropdown.getBoundingClientRect();
      const upwards = button.getBoundingClientRect().top - view.getBoundingClientRect().top;
      if (drop.bottom > limit && upwards > drop.height) dropdown.classList.add('bottom-full', 'mb-1');
    }
  }
}
