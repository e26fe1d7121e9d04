// The tab strip and its panels, drawn from the features' tabs (see
// plugin/registry.js) in their registration order. Restyling a tab only
// swaps its look: whether the tab itself is shown (the login hides the
// administrators' tabs) is kept as it was.
import { byId } from '../dom.js';
import { el } from '../ui/el.js';
import { revealTab, setupTabStrip } from './tabStrip.js';

const TAB_INACTIVE_CLASS =
  'shrink-0 px-3.5 py-3 whitespace-nowrap text-xs font-medium text-neutral-500 dark:text-neutral-400 hover:text-emerald-600 dark:hover:text-emerald-400 border-b-2 border-transparent transition-colors';
const TAB_ACTIVE_CLASS =
  'shrink-0 px-3.5 py-3 whitespace-nowrap text-xs font-bold text-emerald-600 dark:text-emerald-400 border-b-2 border-emerald-600 dark:border-emerald-400 transition-colors relative';
// A panel the page's document does not hold already (the feed's does) is an
// empty scrolling column the feature fills.
const PANEL_CLASS = 'hidden flex-1 min-h-0 flex-col overflow-y-auto custom-scrollbar p-3 gap-3';
const BADGE_CLASS = {
  alert: 'hidden ml-1 px-1.5 py-0.5 rounded-full bg-red-600 text-white text-[9px] font-bold pulse-anim',
  notice: 'hidden ml-1 px-1.5 py-0.5 rounded-full bg-amber-500 text-white text-[9px] font-bold',
};

let tabs = []; // { id, panel, label, badge, administrators } in strip order
const loaders = new Map(); // tab id -> loader run after the tab is activated

/** The tabs only administrators see (the login shows and hides them). */
export function administratorsTabIds() {
  return tabs.filter((t) => t.administrators).map((t) => t.id);
}

// The registry gives each tab its loader; a test page may put its own.
export function setTabLoader(tabId, loader) {
  if (!tabs.some((t) => t.id === tabId)) throw new Error(`Pestaña desconocida: ${tabId}`);
  loaders.set(tabId, loader);
}

function restyle(tab, classString) {
  const hidden = tab.classList.contains('hidden');
  // The badges inside a tab are child elements, untouched by this.
  tab.className = classString;
  if (hidden) tab.classList.add('hidden');
}

export function resetTabs() {
  for (const { id, panel: panelId } of tabs) {
    const tab = byId(id);
    if (tab) restyle(tab, TAB_INACTIVE_CLASS);
    const panel = byId(panelId);
    if (panel) {
      panel.classList.add('hidden');
      panel.classList.remove('flex');
    }
  }
}

export function activateTab(tabBtn, panel) {
  resetTabs();
  if (tabBtn) restyle(tabBtn, TAB_ACTIVE_CLASS);
  if (panel) {
    panel.classList.remove('hidden');
    panel.classList.add('flex');
  }
  // The selected tab never stays scrolled out of the strip.
  if (tabBtn) revealTab(tabBtn);
}

// The first tab starts selected; the administrators' start hidden.
function tabButton(tab, first) {
  const classes = first ? TAB_ACTIVE_CLASS : TAB_INACTIVE_CLASS;
  const badge = tab.badge ? el('span', { id: tab.badge.id, class: BADGE_CLASS[tab.badge.tone] }, '0') : null;
  return el(
    'button',
    { id: tab.id, type: 'button', class: tab.administrators ? `hidden ${classes}` : classes },
    badge ? `${tab.label} ` : tab.label,
    badge
  );
}

function drawTabs() {
  const strip = byId('admin-tabs');
  const panels = byId('tab-panels');
  tabs.forEach((tab, i) => {
    if (strip && !byId(tab.id)) strip.append(tabButton(tab, i === 0));
    if (panels && !byId(tab.panel)) panels.append(el('section', { id: tab.panel, class: PANEL_CLASS }));
  });
}

export function setupTabs(list) {
  tabs = [...list];
  drawTabs();
  setupTabStrip();
  for (const { id, panel } of tabs) {
    const tab = byId(id);
    if (!tab) continue;
    tab.addEventListener('click', () => {
      activateTab(tab, byId(panel));
      const loader = loaders.get(id);
      if (!loader) return;
      try {
        const outcome = loader();
        if (outcome && typeof outcome.catch === 'function') {
          outcome.catch((err) => console.error(`Error al cargar ${id}:`, err));
        }
      } catch (err) {
        console.error(`Error al cargar ${id}:`, err);
      }
    });
  }
}
