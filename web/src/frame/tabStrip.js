// The tab strip when it is wider than the window (the 330-px widget shows
// three of nine tabs): the strip scrolls, fades out at an edge with more
// behind it, keeps the selected tab in view, and a "Más" button at its end
// counts the tabs out of view and lists every tab. Each entry of the list
// presses the tab itself, so a tab behaves the same however it was chosen.
import { byId, svgIcon } from '../dom.js';
import { el, replaceChildren } from '../ui/el.js';
import { stripEdges, tabsOutOfView } from './tabOverflow.js';

const ICON_MORE =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-3.5 h-3.5" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M6 9l6 6 6-6"/></svg>';
const ENTRY =
  'tab-menu-entry w-full flex items-center justify-between gap-2 px-3.5 py-2 text-left text-xs hover:bg-neutral-100 dark:hover:bg-neutral-800 transition-colors';

const shownTabs = (strip) => [...strip.querySelectorAll(':scope > button')].filter((t) => !t.classList.contains('hidden'));
const isActive = (tab) => tab.classList.contains('font-bold');
// A tab's name without its badge; the badge's number is shown apart.
const tabName = (tab) =>
  [...tab.childNodes]
    .filter((n) => n.nodeType === Node.TEXT_NODE)
    .map((n) => n.textContent)
    .join('')
    .trim();
const tabBadge = (tab) => [...tab.querySelectorAll('span')].find((s) => !s.classList.contains('hidden')) || null;

function menuOpen() {
  const menu = byId('tab-more-menu');
  return !!menu && !menu.classList.contains('hidden');
}

function closeMenu() {
  byId('tab-more-menu')?.classList.add('hidden');
  byId('tab-more')?.setAttribute('aria-expanded', 'false');
}

function fillMenu(strip) {
  const menu = byId('tab-more-menu');
  replaceChildren(
    menu,
    shownTabs(strip).map((tab) => {
      const badge = tabBadge(tab);
      return el(
        'button',
        {
          type: 'button',
          role: 'menuitem',
          class: `${ENTRY} ${isActive(tab) ? 'font-bold text-emerald-600 dark:text-emerald-400' : 'text-neutral-700 dark:text-neutral-200'}`,
          dataset: { tab: tab.id },
          on: {
            click: () => {
              closeMenu();
              tab.click();
            },
          },
        },
        el('span', { class: 'truncate' }, tabName(tab)),
        badge
          ? el(
              'span',
              { class: 'shrink-0 min-w-[18px] px-1.5 py-0.5 rounded-full bg-red-600 text-white text-[9px] font-bold text-center' },
              badge.textContent
            )
          : null
      );
    })
  );
}

function toggleMenu(strip) {
  if (menuOpen()) {
    closeMenu();
    return;
  }
  fillMenu(strip);
  byId('tab-more-menu').classList.remove('hidden');
  byId('tab-more').setAttribute('aria-expanded', 'true');
}

// Redraws the fades and the button's count from what is in view now.
function update(strip) {
  const more = byId('tab-more');
  if (!more) return;
  const tabs = shownTabs(strip);
  const view = strip.getBoundingClientRect();
  const out = tabsOutOfView(
    tabs.map((t) => t.getBoundingClientRect()),
    view
  );
  const edges = stripEdges(strip);
  byId('tab-fade-before').classList.toggle('hidden', !edges.before);
  byId('tab-fade-after').classList.toggle('hidden', !edges.after);
  const wrap = byId('tab-more-wrap');
  const needed = out.length > 0;
  wrap.classList.toggle('hidden', !needed);
  if (!needed) closeMenu();
  byId('tab-more-count').textContent = `+${out.length}`;
  more.title = `${out.length} pestañas más`;
  // A badge on a tab out of view is flagged on the button.
  byId('tab-more-dot').classList.toggle('hidden', !out.some((i) => tabBadge(tabs[i])));
}

// Scrolls the strip, and only the strip, so the selected tab is in view.
export function revealTab(tab) {
  const strip = byId('admin-tabs');
  if (!strip || !tab || strip.classList.contains('hidden')) return;
  const view = strip.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  if (box.left < view.left) strip.scrollLeft -= view.left - box.left;
  else if (box.right > view.right) strip.scrollLeft += box.right - view.right;
  update(strip);
}

export function setupTabStrip() {
  const strip = byId('admin-tabs');
  const bar = byId('tab-bar');
  if (!strip || !bar || byId('tab-more')) return;
  bar.append(
    el('span', {
      id: 'tab-fade-before',
      class: 'hidden pointer-events-none absolute left-0 inset-y-0 w-6 bg-gradient-to-r from-white dark:from-neutral-950 to-transparent',
    }),
    el(
      'div',
      { id: 'tab-more-wrap', class: 'hidden relative shrink-0 flex items-stretch' },
      el('span', {
        id: 'tab-fade-after',
        class:
          'hidden pointer-events-none absolute right-full inset-y-0 w-8 bg-gradient-to-l from-white dark:from-neutral-950 to-transparent',
      }),
      el(
        'button',
        {
          id: 'tab-more',
          type: 'button',
          'aria-haspopup': 'menu',
          'aria-expanded': 'false',
          class:
            'relative flex items-center gap-1 pl-2.5 pr-3 text-xs font-semibold text-emerald-700 dark:text-emerald-400 bg-white dark:bg-neutral-950 border-l border-neutral-200 dark:border-neutral-800 hover:bg-emerald-50 dark:hover:bg-emerald-500/10 transition-colors',
          on: {
            click: (e) => {
              e.stopPropagation();
              toggleMenu(strip);
            },
          },
        },
        'Más',
        el('span', { id: 'tab-more-count', class: 'text-[10px] font-bold text-neutral-500 dark:text-neutral-400' }),
        svgIcon(ICON_MORE),
        el('span', { id: 'tab-more-dot', class: 'hidden absolute top-1.5 right-1.5 w-2 h-2 rounded-full bg-red-600' })
      )
    ),
    el('div', {
      id: 'tab-more-menu',
      role: 'menu',
      class:
        'hidden absolute right-2 top-full mt-1 z-30 w-48 max-h-[70vh] overflow-y-auto custom-scrollbar rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-2xl py-1.5',
    })
  );

  const later = () => requestAnimationFrame(() => update(strip));
  strip.addEventListener('scroll', later, { passive: true });
  new ResizeObserver(() => {
    const active = shownTabs(strip).find(isActive);
    if (active) revealTab(active);
    else update(strip);
  }).observe(strip);
  // Tabs shown or hidden by the login, badges that come and go.
  new MutationObserver(later).observe(strip, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['class'],
    characterData: true,
  });
  document.addEventListener('click', (e) => {
    if (menuOpen() && !byId('tab-more-menu').contains(e.target)) closeMenu();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeMenu();
  });
  update(strip);
}
