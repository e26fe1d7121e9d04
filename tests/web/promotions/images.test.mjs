// The editor's pictures in Chromium against the real orbia-server: the
// queue's two ways of saving, the crop dialog's choices, failures in a
// batch, the size limit, and what the crops look like once stored.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { promotions } from '../feed/api.mjs';
import {
  chooseFiles,
  cropChoice,
  inspectPicture,
  isShown,
  jpeg,
  near,
  openEdit,
  openNew,
  openStaffPage,
  png,
  savesSince,
  submitAndClose,
  submitAndSettle,
  toastLog,
  waitForToast,
  withOrientation,
} from './page.mjs';

const SERVER_LIMIT = 20 * 1024 * 1024;
const RED = [255, 0, 0];
const BLUE = [0, 0, 255];
const WHITE = [255, 255, 255];

let srv;
let site;
let browser;
let page;
let api;
let scratch;
const pictures = {};

before(async () => {
  // Under the page's own limit, so a picture between the two reaches the
  // server and is refused there.
  srv = await startServer({ env: { ORBIA_MAX_PROMOTION_IMAGE_BYTES: String(SERVER_LIMIT) } });
  api = promotions(srv);
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-images-test-'));
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, entry: 'tests/web/promotions/entry.js' }));
  browser = await launchBrowser();
  pictures.small = await jpeg(browser, 320, 200, [['#10b981', 0, 0, 320, 200]]);
  pictures.other = await jpeg(browser, 200, 320, [['#f59e0b', 0, 0, 200, 320]]);
  pictures.large = await jpeg(browser, 4000, 3000, [['#2563eb', 0, 0, 4000, 3000]]);
  // Left half red, right half blue as stored; orientation 6 shows it turned a
  // quarter clockwise: red on top, blue below.
  pictures.rotated = withOrientation(
    await jpeg(browser, 300, 200, [
      ['#ff0000', 0, 0, 150, 200],
      ['#0000ff', 150, 0, 150, 200],
    ]),
    6
  );
  // Transparent but for a square in the middle.
  pictures.transparent = await png(browser, 200, 200, [['#ff0000', 80, 80, 40, 40]]);
  page = await openStaffPage(browser, site.url(), srv.moderator);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

const file = (name, buffer, mimeType = 'image/jpeg') => ({ name, mimeType, buffer });
const three = () => [
  file('oferta_julio-1.jpg', pictures.small),
  file('oferta_julio-2.jpg', pictures.other),
  file('oferta-agosto.jpg', pictures.small),
];
const textOf = (parts, name) => parts.find(([k]) => k === name)?.[1];
const imageOf = (parts) => parts.find(([k]) => k === 'imagen')?.[1];
const titles = async () => (await api.list()).map((p) => p.titulo);

async function clearAll() {
  await api.removeAll();
}

describe('three files', () => {
  const cases = [
    {
      name: 'batch box checked: one request per file, each under its own name, titles from the names',
      bulk: true,
      steps: async () => {
        await cropChoice(page, 'oferta_julio-1.jpg', 'cropper-confirm-btn');
        await submitAndClose(page);
      },
      offersAllFull: true,
      images: [
        ['oferta_julio-1.jpg', pictures.small],
        ['oferta_julio-2.jpg', pictures.other],
        ['oferta-agosto.jpg', pictures.small],
      ],
    },
    {
      name: 'one at a time: a crop and a save each, the title emptied after each',
      bulk: false,
      steps: async () => {
        await cropChoice(page, 'oferta_julio-1.jpg', 'cropper-confirm-btn');
        await submitAndSettle(page);
        await cropChoice(page, 'oferta_julio-2.jpg', 'cropper-full-btn');
        assert.equal(await page.inputValue('#promo-title-input'), '', 'title emptied for the next file');
        assert.equal(await isShown(page, 'cropper-all-full-btn'), false, '"Original a Todas" only for the first');
        await submitAndSettle(page);
        await cropChoice(page, 'oferta-agosto.jpg', 'cropper-confirm-btn');
        await submitAndClose(page);
      },
      offersAllFull: true,
      // A crop and "Tamaño Completo" both go as "cropped.jpg"; the second is the file itself.
      images: [
        ['cropped.jpg', null],
        ['cropped.jpg', pictures.other],
        ['cropped.jpg', null],
      ],
    },
    {
      name: '"Original a Todas" on the first: the batch box gets checked and all three go as a batch',
      bulk: false,
      steps: async () => {
        await cropChoice(page, 'oferta_julio-1.jpg', 'cropper-all-full-btn');
        assert.equal(await page.isChecked('#bulk-config-toggle'), true);
        await submitAndClose(page);
      },
      offersAllFull: true,
      images: [
        ['oferta_julio-1.jpg', pictures.small],
        ['oferta_julio-2.jpg', pictures.other],
        ['oferta-agosto.jpg', pictures.small],
      ],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await clearAll();
      await openNew(page);
      if (c.bulk) await page.check('#bulk-config-toggle');
      await page.fill('#promo-interval-input', '7');
      const from = page.saves.length;
      await chooseFiles(page, three());
      await page.waitForSelector('#cropper-modal:not(.hidden)');
      assert.equal(await isShown(page, 'cropper-all-full-btn'), c.offersAllFull);
      await c.steps();
      const saves = await savesSince(page, from);
      assert.equal(saves.length, 3);
      for (const [i, save] of saves.entries()) {
        assert.equal(save.script, 'promociones.php');
        assert.equal(textOf(save.parts, 'intervalo'), '7', 'the same settings for every file');
        const img = imageOf(save.parts);
        assert.equal(img.name, c.images[i][0]);
        if (c.images[i][1]) assert.ok(img.bytes.equals(c.images[i][1]), `file ${i + 1} sent unchanged`);
        else assert.equal(img.type, 'image/jpeg');
      }
      assert.deepEqual(
        saves.map((s) => textOf(s.parts, 'titulo')),
        ['oferta julio 1', 'oferta julio 2', 'oferta agosto']
      );
      assert.deepEqual(await titles(), ['oferta julio 1', 'oferta julio 2', 'oferta agosto']);
      for (const p of await api.list()) assert.equal(p.intervalo_segundos, 7);
      assert.equal(await isShown(page, 'promo-modal'), false);
    });
  }

  it('a typed title is used for every file of a batch; the progress shows each file', async () => {
    await clearAll();
    await openNew(page);
    await page.fill('#promo-title-input', 'Mismo título');
    await page.check('#bulk-config-toggle');
    await chooseFiles(page, three());
    await cropChoice(page, 'oferta_julio-1.jpg', 'cropper-full-btn');
    await page.evaluate(() => {
      window.progressLog = [];
    });
    await submitAndClose(page);
    assert.deepEqual(await titles(), ['Mismo título', 'Mismo título', 'Mismo título']);
    assert.deepEqual(await page.evaluate(() => window.progressLog), [
      'Subida Masiva | Iniciando subida de 3 imágenes... | 0/3',
      'Subiendo publicación 1 de 3 | Procesando: oferta_julio-1.jpg | 1/3',
      'Subiendo publicación 2 de 3 | Procesando: oferta_julio-2.jpg | 2/3',
      'Subiendo publicación 3 de 3 | Procesando: oferta-agosto.jpg | 3/3',
      '¡Completado! | 3 de 3 imágenes subidas correctamente. | Listo',
    ]);
    assert.ok((await toastLog(page)).includes('3 publicaciones creadas exitosamente.'));
  });

  it('"Cancelar" drops that file: the next one is cropped and saved, the cancelled one never sent', async () => {
    await clearAll();
    await openNew(page);
    const from = page.saves.length;
    await chooseFiles(page, [file('fuera.jpg', pictures.small), file('queda.jpg', pictures.other)]);
    await cropChoice(page, 'fuera.jpg', 'cropper-cancel-btn');
    await cropChoice(page, 'queda.jpg', 'cropper-full-btn');
    await submitAndClose(page);
    const saves = await savesSince(page, from);
    assert.equal(saves.length, 1);
    assert.ok(imageOf(saves[0].parts).bytes.equals(pictures.other));
    assert.deepEqual(await titles(), ['queda']);
  });
});

describe('failures', () => {
  it('a batch with one picture the server refuses names it with the server text, reports two of three and keeps it queued', async () => {
    await clearAll();
    await openNew(page);
    await page.check('#bulk-config-toggle');
    // A whole picture (decoders stop at its end marker), padded past the server's limit.
    const corrupt = Buffer.concat([pictures.small, Buffer.alloc(SERVER_LIMIT + 1 - pictures.small.length)]);
    await chooseFiles(page, [file('buena-1.jpg', pictures.small), file('rota.jpg', corrupt), file('buena-2.jpg', pictures.other)]);
    await cropChoice(page, 'buena-1.jpg', 'cropper-full-btn');
    await page.evaluate(() => {
      window.progressLog = [];
    });
    await submitAndSettle(page);
    await page.waitForSelector('#custom-alert-modal:not(.hidden)');
    const alert = await page.textContent('#custom-alert-msg');
    const refusal = await srv.call('promociones.php', {
      token: srv.admin.token,
      form: { titulo: 'x', imagen: { data: corrupt, type: 'image/jpeg', name: 'rota.jpg' } },
    });
    assert.equal(refusal.body.success, false);
    assert.equal(alert, `2 de 3 publicaciones creadas. No se subieron:\n• rota.jpg: ${refusal.body.message}`);
    assert.equal(await page.textContent('#custom-alert-title'), 'Error');
    assert.ok((await page.evaluate(() => window.progressLog)).includes('¡Completado! | 2 de 3 imágenes subidas correctamente. | Listo'));
    assert.ok(!(await toastLog(page)).some((t) => t.endsWith('publicaciones creadas exitosamente.') && t.startsWith('2')));
    await page.click('#custom-alert-ok-btn');
    assert.deepEqual(await titles(), ['buena 1', 'buena 2']);
    // The editor stays open with the failed file queued for another try.
    assert.ok(await isShown(page, 'promo-modal'));
    assert.equal(await page.textContent('#promo-queue-info'), 'Imagen 1 de 1: rota.jpg');
    await page.click('#promo-cancel-btn');
  });

  it('a 60 MiB file is never sent nor cropped; the others of the choice are', async () => {
    await clearAll();
    const big = path.join(scratch, 'enorme.jpg');
    fs.writeFileSync(big, Buffer.concat([pictures.small, Buffer.alloc(60 * 1024 * 1024 - pictures.small.length)]));
    await openNew(page);
    const from = page.saves.length;
    await chooseFiles(page, [big]);
    await page.waitForSelector('#custom-alert-modal:not(.hidden)');
    assert.equal(
      await page.textContent('#custom-alert-msg'),
      'No se puede usar esta imagen:\n• enorme.jpg pesa 60 MB; el máximo por imagen es 50 MB.'
    );
    await page.click('#custom-alert-ok-btn');
    assert.equal(await isShown(page, 'cropper-modal'), false);
    const ok = path.join(scratch, 'ok.jpg');
    fs.writeFileSync(ok, pictures.small);
    await chooseFiles(page, [big, ok]);
    await page.waitForSelector('#custom-alert-modal:not(.hidden)');
    await page.click('#custom-alert-ok-btn');
    await cropChoice(page, 'ok.jpg', 'cropper-full-btn');
    await page.fill('#promo-title-input', 'Sin la enorme');
    await submitAndClose(page);
    const saves = await savesSince(page, from);
    assert.equal(saves.length, 1);
    // Files chosen from disk travel by reference in the browser's record of
    // the request; the server's copy tells what was sent.
    const [stored] = await api.list();
    const kept = Buffer.from(await (await fetch(`${srv.siteRoot}/${stored.imagen_original}`)).arrayBuffer());
    assert.ok(kept.equals(pictures.small), `stored ${kept.length} bytes`);
  });

  it('a refused save keeps the queue position and the crop; the next save sends that crop', async () => {
    await clearAll();
    await openNew(page);
    await chooseFiles(page, [file('primera.jpg', pictures.small), file('segunda.jpg', pictures.other)]);
    await cropChoice(page, 'primera.jpg', 'cropper-confirm-btn');
    // A laboratory the server does not know.
    await page.evaluate(() => {
      document.getElementById('promo-laboratorio-id').value = '999999';
    });
    const from = page.saves.length;
    await submitAndSettle(page);
    await waitForToast(page, 'El laboratorio indicado no existe.');
    assert.equal(await isShown(page, 'cropper-modal'), false, 'no crop dialog for the next file');
    assert.equal(await page.textContent('#promo-queue-info'), 'Imagen 1 de 2: primera.jpg · recortada');
    await page.evaluate(() => {
      document.getElementById('promo-laboratorio-id').value = '';
    });
    await submitAndSettle(page);
    const saves = await savesSince(page, from);
    assert.equal(saves.length, 2);
    assert.ok(imageOf(saves[0].parts).bytes.equals(imageOf(saves[1].parts).bytes), 'the same crop sent again');
    assert.equal(imageOf(saves[1].parts).name, 'cropped.jpg');
    await cropChoice(page, 'segunda.jpg', 'cropper-cancel-btn');
    await page.click('#promo-cancel-btn');
    assert.deepEqual(await titles(), ['primera']);
  });

  it('while editing only the first chosen file is taken and changes that promotion', async () => {
    await clearAll();
    const created = await api.create({ titulo: 'Con imagen' });
    await openEdit(page, created.id);
    const from = page.saves.length;
    await chooseFiles(page, [file('nueva.jpg', pictures.other), file('otra.jpg', pictures.small)]);
    await cropChoice(page, 'nueva.jpg', 'cropper-full-btn');
    assert.equal(await isShown(page, 'cropper-all-full-btn'), false);
    assert.ok((await toastLog(page)).includes('Al editar una promoción se usa solo la primera imagen.'));
    await submitAndClose(page);
    const saves = await savesSince(page, from);
    assert.deepEqual(
      saves.map((s) => [s.script, textOf(s.parts, 'id'), textOf(s.parts, 'titulo')]),
      [['edit_promocion.php', String(created.id), 'Con imagen']]
    );
    const [stored] = await api.list();
    const picture = await inspectPicture(browser, `${srv.siteRoot}/${stored.imagen_original}`);
    assert.deepEqual([picture.width, picture.height], [200, 320]);
    await page.click('#tab-chat');
  });
});

describe('what a crop looks like once stored', () => {
  async function cropAndStore(name, bytes, mimeType, title) {
    await clearAll();
    await openNew(page);
    await page.fill('#promo-title-input', title);
    await chooseFiles(page, [file(name, bytes, mimeType)]);
    await cropChoice(page, name, 'cropper-confirm-btn');
    await submitAndClose(page);
    const [stored] = await api.list();
    return stored;
  }

  it('a 4000 x 3000 JPEG comes back as 1440 x 1080', async () => {
    const stored = await cropAndStore('grande.jpg', pictures.large, 'image/jpeg', 'Grande');
    const original = await inspectPicture(browser, `${srv.siteRoot}/${stored.imagen_original}`);
    assert.deepEqual([original.width, original.height, original.type], [1440, 1080, 'image/jpeg']);
  });

  it('a transparent PNG gets a white background', async () => {
    const stored = await cropAndStore('transparente.png', pictures.transparent, 'image/png', 'Transparente');
    const original = await inspectPicture(browser, `${srv.siteRoot}/${stored.imagen_original}`, [
      [0, 0],
      [0.99, 0.99],
      [0.5, 0.5],
    ]);
    assert.equal(original.type, 'image/jpeg');
    assert.ok(near(original.colors[0], WHITE, 12), `corner ${original.colors[0]}`);
    assert.ok(near(original.colors[1], WHITE, 12), `corner ${original.colors[1]}`);
    assert.ok(near(original.colors[2], RED), `middle ${original.colors[2]}`);
  });

  it('an EXIF-rotated JPEG comes out upright', async () => {
    const stored = await cropAndStore('girada.jpg', pictures.rotated, 'image/jpeg', 'Girada');
    const original = await inspectPicture(browser, `${srv.siteRoot}/${stored.imagen_original}`, [
      [0.5, 0.05],
      [0.5, 0.95],
    ]);
    assert.ok(original.height > original.width, `portrait: ${original.width} x ${original.height}`);
    assert.ok(near(original.colors[0], RED), `top ${original.colors[0]}`);
    assert.ok(near(original.colors[1], BLUE), `bottom ${original.colors[1]}`);
  });
});
