// The start-up cover: fades out (500 ms) and is then taken out of the layout.
import { byId } from '../dom.js';

const SPLASH_FADE_MS = 500;

export function hideSplash() {
  const splash = byId('splash-screen');
  if (!splash) return;
  splash.classList.add('opacity-0');
  setTimeout(() => splash.classList.add('hidden'), SPLASH_FADE_MS);
}
