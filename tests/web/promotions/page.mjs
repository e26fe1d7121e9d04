// Driving the promotion editor in Chromium against the real server: a staff
// page, the saves it sends (multipart parts read back in node), pictures
// made in the browser, and what the server stored.
import { openPage, submitLogin, waitForToast } from '../session/page.mjs';

export { toastLog, waitForToast } from '../session/page.mjs';

export const SAVE_SCRIPTS = /\/(promociones|edit_promocion)\.php$/;

/** A page logged in as `account`, its staff features started. Saves are collected in page.saves. */
export async function openStaffPage(browser, url, account, options = {}) {
  const page = await openPage(browser, url, options);
  page.saves = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && SAVE_SCRIPTS.test(new URL(r.url()).pathname)) page.saves.push(r);
  });
  await submitLogin(page, account.username, account.password);
  await waitForToast(page, 'Sesión iniciada correctamente');
  await page.waitForFunction(() => !!document.getElementById('promo-form'));
  return page;
}

/** The parts of a multipart request: text parts as strings, files as { name, type, size, bytes }. */
export async function multipartParts(request) {
  const body = request.postDataBuffer();
  if (!body) throw new Error(`no body seen for ${request.url()}`);
  const form = await new Response(body, { headers: { 'content-type': request.headers()['content-type'] } }).formData();
  const out = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === 'string') out.push([name, value]);
    else out.push([name, { name: value.name, type: value.type, size: value.size, bytes: Buffer.from(await value.arrayBuffer()) }]);
  }
  return out;
}

/** The script name and the parts of every save sent since `from`. */
export async function savesSince(page, from = 0) {
  const out = [];
  for (const r of page.saves.slice(from)) {
    out.push({ script: new URL(r.url()).pathname.split('/').pop(), parts: await multipartParts(r) });
  }
  return out;
}

export const isShown = (page, id) => page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);

export async function openNew(page) {
  await page.evaluate(() => window.orbiaPromos.create());
  await page.waitForFunction(() => !document.getElementById('promo-modal').classList.contains('hidden'));
}

export async function openEdit(page, id) {
  await page.evaluate((i) => window.orbiaPromos.edit(i), id);
  await page.waitForFunction(
    (i) => !document.getElementById('promo-modal').classList.contains('hidden') && document.getElementById('promo-id').value === String(i),
    id
  );
}

/** Presses the save button and waits until the save is over (button enabled again). */
export async function submitAndSettle(page) {
  await page.click('#promo-submit-btn');
  await page.waitForFunction(
    () =>
      !document.getElementById('promo-submit-btn').disabled &&
      document.getElementById('upload-progress-modal').classList.contains('hidden'),
    null,
    { timeout: 30000 }
  );
}

/** Saves and waits for the dialog to close after a stored save. */
export async function submitAndClose(page) {
  const before = await page.evaluate(() => window.promoChanged.length);
  await page.click('#promo-submit-btn');
  await page.waitForFunction(
    (n) => window.promoChanged.length > n && document.getElementById('promo-modal').classList.contains('hidden'),
    before,
    { timeout: 30000 }
  );
  return page.evaluate(() => window.promoChanged[window.promoChanged.length - 1].promocion);
}

// Pictures drawn in a scratch tab of `browser`: answers their bytes.
async function drawn(browser, picture) {
  const tab = await browser.newPage();
  try {
    const b64 = await tab.evaluate(async (s) => {
      const canvas = document.createElement('canvas');
      canvas.width = s.width;
      canvas.height = s.height;
      const ctx = canvas.getContext('2d');
      for (const [color, x, y, w, h] of s.rects) {
        ctx.fillStyle = color;
        ctx.fillRect(x, y, w, h);
      }
      if (s.noise) {
        // Fine detail, so a JPEG of a phone-sized picture weighs what a photo does.
        const img = ctx.getImageData(0, 0, s.width, s.height);
        let seed = s.noise;
        for (let i = 0; i < img.data.length; i += 4) {
          seed = (seed * 1103515245 + 12345) & 0x7fffffff;
          img.data[i] = seed & 255;
          img.data[i + 1] = (seed >> 8) & 255;
          img.data[i + 2] = (seed >> 16) & 255;
        }
        ctx.putImageData(img, 0, 0);
      }
      const blob = await new Promise((r) => canvas.toBlob(r, s.type, s.quality));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let bin = '';
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(bin);
    }, picture);
    return Buffer.from(b64, 'base64');
  } finally {
    await tab.context().close();
  }
}

/** A JPEG of `width` x `height`: `rects` [color, x, y, w, h] on it; `noise` fills it with detail first. */
export const jpeg = (browser, width, height, rects = [['#10b981', 0, 0, width, height]], { noise = 0, quality = 0.92 } = {}) =>
  drawn(browser, { width, height, rects, noise, type: 'image/jpeg', quality });

/** A PNG, transparent where no rect is drawn. */
export const png = (browser, width, height, rects) => drawn(browser, { width, height, rects, type: 'image/png' });

/**
 * The same JPEG with an EXIF orientation tag (6: shown turned a quarter
 * clockwise), in an APP1 segment right after the start marker.
 */
export function withOrientation(jpegBytes, orientation) {
  const tiff = Buffer.from([
    0x4d,
    0x4d,
    0x00,
    0x2a,
    0x00,
    0x00,
    0x00,
    0x08, // big-endian TIFF header, first IFD at 8
    0x00,
    0x01, // one entry
    0x01,
    0x12,
    0x00,
    0x03,
    0x00,
    0x00,
    0x00,
    0x01,
    0x00,
    orientation,
    0x00,
    0x00, // Orientation, SHORT, 1
    0x00,
    0x00,
    0x00,
    0x00, // no next IFD
  ]);
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const length = Buffer.alloc(2);
  length.writeUInt16BE(payload.length + 2);
  return Buffer.concat([jpegBytes.subarray(0, 2), Buffer.from([0xff, 0xe1]), length, payload, jpegBytes.subarray(2)]);
}

/** Sets the editor's file field to `files` ({ name, mimeType, buffer } or paths). */
export const chooseFiles = (page, files) => page.setInputFiles('#promo-img-input', files);

/** Waits for the crop dialog on `name` and presses `button` (an id) once the tool is ready. */
export async function cropChoice(page, name, button) {
  await page.waitForFunction(
    (n) =>
      !document.getElementById('cropper-modal').classList.contains('hidden') &&
      document.getElementById('cropper-file-name').textContent === n,
    name,
    { timeout: 20000 }
  );
  if (button === 'cropper-confirm-btn')
    await page.waitForFunction(() => !document.getElementById('cropper-confirm-btn').disabled, null, { timeout: 20000 });
  await page.click(`#${button}`);
}

/**
 * What a picture served by the server is: its size and the colours at the
 * given points (fractions of width and height), decoded in a scratch tab.
 */
export async function inspectPicture(browser, url, points = []) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`${url}: HTTP ${res.status}`);
  const type = res.headers.get('content-type');
  const b64 = Buffer.from(await res.arrayBuffer()).toString('base64');
  const tab = await browser.newPage();
  try {
    return await tab.evaluate(
      async ([data, kind, pts]) => {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: kind }), { imageOrientation: 'from-image' });
        const canvas = document.createElement('canvas');
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(bitmap, 0, 0);
        const colors = pts.map(([fx, fy]) => [
          ...ctx.getImageData(
            Math.min(bitmap.width - 1, Math.floor(fx * bitmap.width)),
            Math.min(bitmap.height - 1, Math.floor(fy * bitmap.height)),
            1,
            1
          ).data,
        ]);
        return { width: bitmap.width, height: bitmap.height, type: kind, colors };
      },
      [b64, type, points]
    );
  } finally {
    await tab.context().close();
  }
}

export const near = (color, [r, g, b], tolerance = 40) =>
  Math.abs(color[0] - r) <= tolerance && Math.abs(color[1] - g) <= tolerance && Math.abs(color[2] - b) <= tolerance;
