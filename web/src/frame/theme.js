// Light and dark theme: the class `dark` on the root element. Stored under
// `color-theme`; with nothing stored the system's preference decides.
import { byId, show, hide } from '../dom.js';

const THEME_KEY = 'color-theme';

function readStored() {
  try {
    return localStorage.getItem(THEME_KEY);
  } catch {
    return null;
  }
}

function prefersDarkAtStart() {
  const stored = readStored();
  if (stored !== null) return stored === 'dark';
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

function apply(dark) {
  document.documentElement.classList.toggle('dark', dark);
  if (dark) {
    show(byId('theme-icon-dark'));
    hide(byId('theme-icon-light'));
  } else {
    show(byId('theme-icon-light'));
    hide(byId('theme-icon-dark'));
  }
  // The entry names the theme it switches to.
  const label = byId('theme-text');
  if (label) label.textContent = dark ? 'Tema Claro' : 'Tema Oscuro';
}

export function setupTheme() {
  apply(prefersDarkAtStart());
  byId('theme-toggle-btn')?.addEventListener('click', () => {
    const dark = !document.documentElement.classList.contains('dark');
    apply(dark);
    try {
      localStorage.setItem(THEME_KEY, dark ? 'dark' : 'light');
    } catch (err) {
      console.warn('No se pudo guardar el tema:', err);
    }
  });
}
