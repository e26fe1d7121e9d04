// The media block of a feed message: an image, or a box holding an embedded
// page. Frame addresses come only from parseExternalUrl, never from markup.
import { siteFileUrl } from '../api/client.js';
import { getCurrentImageSizeClass } from '../frame/imageSize.js';
import { parseExternalUrl } from './externalUrl.js';
import { scrollHistoryToEnd } from './history.js';

// Third-party pages run scripts and open their own windows, but may not
// navigate the widget itself away.
const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox allow-presentation';
// Canva's control bar at the bottom of its player, cut off by the box.
const CANVA_BAR_PX = 46;

// `full`, when given, is the larger picture the lightbox shows instead of
// the one in the message.
function zoomableImage(src, lazy, full) {
  const img = document.createElement('img');
  img.className = `img-zoom img-chat-content block w-full object-cover cursor-zoom-in ${getCurrentImageSizeClass()}`;
  img.alt = '';
  img.decoding = 'async';
  if (lazy) img.loading = 'lazy';
  // The message may grow once the picture arrives.
  img.addEventListener('load', scrollHistoryToEnd, { once: true });
  if (full && full !== src) img.dataset.full = full;
  img.src = src;
  return img;
}

function frameBox(url, canva) {
  const box = document.createElement('div');
  box.className = canva
    ? 'frame-box relative w-full aspect-video min-h-[200px] max-h-[380px] overflow-hidden bg-black'
    : 'frame-box relative w-full aspect-video min-h-[200px] max-h-[380px] overflow-hidden bg-neutral-100 dark:bg-neutral-800';
  const frame = document.createElement('iframe');
  frame.className = canva ? 'absolute top-0 left-0 w-full border-0' : 'absolute inset-0 w-full h-full border-0';
  if (canva) frame.style.height = `calc(100% + ${CANVA_BAR_PX}px)`;
  frame.setAttribute('allow', 'fullscreen; autoplay');
  frame.setAttribute('allowfullscreen', '');
  frame.setAttribute('sandbox', FRAME_SANDBOX);
  frame.loading = 'lazy';
  frame.src = url;
  box.appendChild(frame);
  return box;
}

const isGiven = (v) => v !== undefined && v !== null && v !== '';

// How long a message waits for its picture before it is shown without it.
const PICTURE_WAIT_MS = 1000;

/**
 * Settles once `media`, an uploaded picture, is loaded and decoded (or has
 * failed), or after `waitMs`; null for anything else. A message shown
 * before its picture is laid out and drawn twice, the whole scrolled history
 * each time, and enters without it; waiting for the picture (a few tens of
 * milliseconds from the cache) draws it once, whole. Lazy pictures and frames
 * load on their own time and are not waited for.
 */
export function pictureReady(media, waitMs = PICTURE_WAIT_MS) {
  if (!media || media.tagName !== 'IMG' || media.loading === 'lazy' || typeof media.decode !== 'function') return null;
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, waitMs);
  });
  return Promise.race([media.decode(), late]).finally(() => clearTimeout(timer));
}

/**
 * The picture a message shows for an upload: the server's small feed copy
 * when the record has one (the display copy, up to 1920 px, would be decoded
 * and scaled down for every message to show it about 270 px wide), else the
 * display copy, for records made before the small copy existed.
 */
export function uploadedImageSource(imageWebp, imageSmall) {
  return isGiven(imageSmall) ? imageSmall : imageWebp;
}

/**
 * The media element for a message, or null. An external address, when given,
 * decides alone (one that is not usable means no media at all); otherwise an
 * uploaded image needs both its display copy and its original. The lightbox
 * always opens the display copy.
 */
export function buildMedia(imageWebp, imageOriginal, urlExterna, imageSmall) {
  if (isGiven(urlExterna)) {
    const { type, url } = parseExternalUrl(urlExterna);
    if (type === 'image') return zoomableImage(url, true);
    if (type === 'canva') return frameBox(url, true);
    if (type === 'iframe') return frameBox(url, false);
    return null;
  }
  if (isGiven(imageWebp) && isGiven(imageOriginal)) {
    return zoomableImage(siteFileUrl(uploadedImageSource(imageWebp, imageSmall)), false, siteFileUrl(imageWebp));
  }
  return null;
}
