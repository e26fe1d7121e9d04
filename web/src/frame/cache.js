// Removes the feed's two caches: the stored promotions answer and the image
// cache. Login, device identity and settings stay.
export const PROMOS_CACHE_KEY = 'orbia_promos_cache';
export const IMAGE_CACHE_NAME = 'orbia-images';

export async function clearAllCache() {
  try {
    localStorage.removeItem(PROMOS_CACHE_KEY);
  } catch (err) {
    console.warn('No se pudo borrar la copia de promociones:', err);
  }
  try {
    if (typeof caches !== 'undefined') await caches.delete(IMAGE_CACHE_NAME);
  } catch (err) {
    console.warn('No se pudo borrar la caché de imágenes:', err);
  }
}
