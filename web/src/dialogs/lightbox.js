// Full-window image viewer with wheel zoom and drag panning. The view is one
// transform: translate by the offset, then scale.
import { byId, show, hide } from '../dom.js';

const ZOOM_STEP = 0.15;
const ZOOM_MIN = 0.5;
const ZOOM_MAX = 5;

const view = { scale: 1, x: 0, y: 0 };
const pan = { active: false, startX: 0, startY: 0 };

// Rounded to hundredths so repeated steps do not drift (1 - 4 x 0.15 must
// land on the lower bound, not just above it).
function nextScale(scale, deltaY) {
  const stepped = deltaY > 0 ? scale - ZOOM_STEP : scale + ZOOM_STEP;
  const rounded = Math.round(stepped * 100) / 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, rounded));
}

function applyTransform({ instant = false } = {}) {
  const img = byId('lightbox-img');
  if (!img) return;
  if (instant) img.style.transition = 'none';
  img.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
  if (instant) {
    // Commit the reset before the transition comes back, so a reopened
    // image does not glide in from where the last one was left.
    void img.offsetWidth;
    img.style.transition = '';
  }
}

function resetLightboxTransform() {
  view.scale = 1;
  view.x = 0;
  view.y = 0;
  pan.active = false;
  applyTransform({ instant: true });
}

export function openLightbox(src) {
  const modal = byId('lightbox-modal');
  const img = byId('lightbox-img');
  if (!modal || !img) return;
  img.src = src;
  show(modal);
  resetLightboxTransform();
}

export function closeLightbox() {
  hide(byId('lightbox-modal'));
  byId('lightbox-img')?.removeAttribute('src');
  resetLightboxTransform();
}

export function setupLightbox() {
  const modal = byId('lightbox-modal');
  const stage = byId('lightbox-stage');
  const img = byId('lightbox-img');
  if (!modal || !img) return;

  img.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      view.scale = nextScale(view.scale, e.deltaY);
      applyTransform();
    },
    { passive: false }
  );

  img.addEventListener('dragstart', (e) => e.preventDefault());
  img.addEventListener('mousedown', (e) => {
    e.preventDefault();
    pan.active = true;
    pan.startX = e.clientX - view.x;
    pan.startY = e.clientY - view.y;
    img.classList.replace('cursor-grab', 'cursor-grabbing');
  });
  window.addEventListener('mousemove', (e) => {
    if (!pan.active) return;
    view.x = e.clientX - pan.startX;
    view.y = e.clientY - pan.startY;
    applyTransform();
  });
  window.addEventListener('mouseup', () => {
    pan.active = false;
    img.classList.replace('cursor-grabbing', 'cursor-grab');
  });

  byId('lightbox-close')?.addEventListener('click', closeLightbox);
  // The backdrop and the full-size stage around the image close it; a click
  // on the image itself does not. A pan that starts on the image and is let
  // go beside it also ends in a click on the stage: that one is no close.
  let pressOnImage = false;
  modal.addEventListener(
    'mousedown',
    (e) => {
      pressOnImage = e.target === img;
    },
    true
  );
  modal.addEventListener('click', (e) => {
    if (pressOnImage) return;
    if (e.target === modal || e.target === stage) closeLightbox();
  });
}
