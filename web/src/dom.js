// Small DOM helpers shared by the page modules.

export const byId = (id) => document.getElementById(id);

export function show(el) {
  if (el) el.classList.remove('hidden');
}

export function hide(el) {
  if (el) el.classList.add('hidden');
}

export function isShown(el) {
  return !!el && !el.classList.contains('hidden');
}

// Builds an element from a fixed SVG string of ours (never from data).
export function svgIcon(markup) {
  const tpl = document.createElement('template');
  tpl.innerHTML = markup.trim();
  return tpl.content.firstElementChild;
}
