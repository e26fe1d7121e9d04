// Height cap of the feed's images. The feed puts `currentImageSizeClass` on
// every zoomable image it builds, next to the marker class `img-chat-content`.
import { byId } from '../dom.js';

const IMAGE_SIZE_KEY = 'imageSize';
const IMAGE_SIZE_CLASSES = {
  small: 'max-h-56',
  medium: 'max-h-96',
  large: 'max-h-[600px]',
};

let currentImageSizeClass = IMAGE_SIZE_CLASSES.small;

export function getCurrentImageSizeClass() {
  return currentImageSizeClass;
}

function sizeOrDefault(value) {
  return Object.hasOwn(IMAGE_SIZE_CLASSES, value) ? value : 'small';
}

function applyImageSize(value) {
  const size = sizeOrDefault(value);
  const next = IMAGE_SIZE_CLASSES[size];
  const previous = currentImageSizeClass;
  for (const img of document.querySelectorAll('.img-chat-content')) {
    img.classList.remove(previous);
    img.classList.add(next);
  }
  currentImageSizeClass = next;
  return size;
}

export function setupImageSize() {
  let stored;
  try {
    stored = localStorage.getItem(IMAGE_SIZE_KEY);
  } catch {
    stored = null;
  }
  const size = sizeOrDefault(stored);
  currentImageSizeClass = IMAGE_SIZE_CLASSES[size];
  const select = byId('image-size-select');
  if (!select) return;
  select.value = size;
  select.addEventListener('change', () => {
    const chosen = applyImageSize(select.value);
    try {
      localStorage.setItem(IMAGE_SIZE_KEY, chosen);
    } catch (err) {
      console.warn('No se pudo guardar el tamaño de imagen:', err);
    }
  });
}
