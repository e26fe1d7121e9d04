// Keeps the Cache Storage cache of promotion images in step with today's
// visible promotions: fetch what is missing, drop what is no longer shown.
// Messages load their images from the network as usual; this only fills and
// prunes the cache.
import { siteFileUrl } from '../api/client.js';
import { IMAGE_CACHE_NAME } from '../frame/cache.js';

const isGiven = (v) => v !== undefined && v !== null && v !== '';

// The form Cache Storage reports its keys in, so the two compare equal.
function normalised(url) {
  try {
    return new URL(url).href;
  } catch {
    return url;
  }
}

/** The image addresses of the records, display copy before original. */
function imageUrlsOf(promos) {
  const urls = [];
  for (const p of promos || []) {
    if (!p) continue;
    if (isGiven(p.imagen_webp)) urls.push(normalised(siteFileUrl(p.imagen_webp)));
    if (isGiven(p.imagen_original)) urls.push(normalised(siteFileUrl(p.imagen_original)));
  }
  return urls;
}

const cacheStorage = () => (typeof caches !== 'undefined' ? caches : null);

export async function cacheImages(promos) {
  const storage = cacheStorage();
  if (!storage) return;
  try {
    const cache = await storage.open(IMAGE_CACHE_NAME);
    for (const url of imageUrlsOf(promos)) {
      if (await cache.match(url)) continue;
      try {
        const response = await fetch(url);
        if (response.ok) await cache.put(url, response);
      } catch {
        // An image that cannot be fetched now is tried again on a later pass.
      }
    }
  } catch (err) {
    console.error('Error en la caché de imágenes:', err);
  }
}

export async function cleanupCache(validPromos) {
  const storage = cacheStorage();
  if (!storage) return;
  try {
    const keep = new Set(imageUrlsOf(validPromos));
    const cache = await storage.open(IMAGE_CACHE_NAME);
    for (const request of await cache.keys()) {
      if (!keep.has(request.url)) await cache.delete(request);
    }
  } catch (err) {
    console.error('Error limpiando la caché de imágenes:', err);
  }
}
