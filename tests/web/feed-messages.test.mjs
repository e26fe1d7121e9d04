// What one feed message shows and does, in Chromium against the real
// orbia-server: media by kind of content, the action menu and its entries,
// sanitised markup, downloads, opening originals and the image cache.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../lib/browser.mjs';
import { png, promotions } from './feed/api.mjs';
import { gt, history, openFeed, passSplash, waitForPass } from './feed/page.mjs';
import { SOURCE_DIR } from '../lib/deps.mjs';
import { waitUntil } from '../lib/wait.mjs';

const { PLAYED_MS, POSE_TIMES } = await import(`${SOURCE_DIR}/web/src/feed/entry.js`);

let srv;
let api;
let site;
let browser;

before(async () => {
  srv = await startServer();
  api = promotions(srv);
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

beforeEach(async () => {
  await api.removeAll();
});

/** Opens the feed and lets the rotation show each of `count` one-second promotions once. */
async function showAll(count, options) {
  const page = await openFeed(browser, site.url(), options);
  for (let i = 1; i < count; i += 1) await page.clock.runFor(1000);
  return page;
}

/**
 * The same past the start-up cover, with a host whose shell.open only writes
 * down the address (window.__opened); page.popups counts new windows.
 */
async function showHosted(count) {
  const page = await showAll(count, {
    init: () => {
      window.__opened = [];
      window.orbiaHost = {
        shell: {
          open: (url) => {
            window.__opened.push(url);
            return Promise.resolve();
          },
        },
      };
    },
  });
  await passSplash(page);
  page.popups = 0;
  page.context().on('page', () => {
    page.popups += 1;
  });
  return page;
}

const visibleToasts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#toast-container > *')].map((t) => ({ text: t.textContent.trim(), type: t.dataset.type }))
  );

test('media, menu entries, pinned badge and laboratory, by kind of content', async () => {
  const lab = await srv.call('laboratorios.php', {
    query: { action: 'create' },
    token: srv.admin.token,
    form: { nombre: 'Andes Pharma', created_by: srv.admin.id },
  });
  assert.equal(lab.body.success, true, lab.text);
  const snippet =
    '<div style="position:relative"><iframe loading="lazy" src="https:&#x2F;&#x2F;www.canva.com&#x2F;design&#x2F;DAGq1&#x2F;hXy&#x2F;edit?utm_content=DAGq1&amp;utm_source=x" allowfullscreen></iframe></div>';
  const slides = 'https://docs.google.com/presentation/d/1Slides_ID/edit#slide=id.p';
  // [fields, upload?, expectation]
  const cases = [
    [
      { titulo: 'Imagen externa', url_externa: 'https://cdn.example.com/promo.PNG?v=2', fijada: '1', laboratorio_id: String(lab.body.id) },
      false,
      {
        title: '?? Imagen externa',
        image: 'https://cdn.example.com/promo.PNG?v=2',
        lazy: true,
        menu: [
          ['Ver original', 'Abrir original', 'https://cdn.example.com/promo.PNG?v=2'],
          ['Reportar', 'Reportar', null],
        ],
      },
    ],
    [
      { titulo: 'Canva pegado', url_externa: snippet },
      false,
      {
        frame: 'https://www.canva.com/design/DAGq1/hXy/view?embed',
        canva: true,
        menu: [
          ['Ver original', 'Abrir original', 'https://www.canva.com/design/DAGq1/hXy/view'],
          ['Reportar', 'Reportar', null],
        ],
      },
    ],
    [
      { titulo: 'Drive', url_externa: 'https://drive.google.com/file/d/1DrIvE-id_9/view?usp=sharing' },
      false,
      {
        image: 'https://lh3.googleusercontent.com/d/1DrIvE-id_9',
        lazy: true,
        menu: [
          ['Ver original', 'Abrir original', 'https://drive.google.com/file/d/1DrIvE-id_9/view?usp=sharing'],
          ['Reportar', 'Reportar', null],
        ],
      },
    ],
    [
      { titulo: 'Slides', url_externa: slides },
      false,
      {
        frame: 'https://docs.google.com/presentation/d/1Slides_ID/embed?start=true&loop=true&delayms=5000&rm=minimal',
        menu: [
          ['Ver original', 'Abrir original', slides],
          ['Reportar', 'Reportar', null],
        ],
      },
    ],
    [{ titulo: 'Bloqueada', url_externa: 'http://localhost:8080/promo' }, true, { menu: [] }],
    [
      { titulo: 'Externa y archivo', url_externa: 'https://example.com/landing' },
      true,
      {
        frame: 'https://example.com/landing',
        menu: [
          ['Descargar', 'Descargar', 'original'],
          ['Reportar', 'Reportar', null],
        ],
      },
    ],
    [
      { titulo: 'Archivo' },
      true,
      {
        image: 'small',
        lazy: false,
        menu: [
          ['Descargar', 'Descargar', 'original'],
          ['Reportar', 'Reportar', null],
        ],
      },
    ],
    [{ titulo: 'Texto', mensaje: 'Sin <b>medios</b>' }, false, { menu: [] }],
  ];
  const records = [];
  for (const [fields, upload] of cases) records.push(await api.create({ intervalo: '1', ...fields }, upload ? png() : null));

  const page = await showAll(cases.length);
  const shown = await history(page);
  assert.equal(shown.length, cases.length);
  cases.forEach(([fields, , want], i) => {
    const m = shown[i];
    const rec = records[i];
    const label = fields.titulo;
    assert.equal(m.id, String(rec.id), label);
    assert.equal(m.title, want.title ?? fields.titulo, label);
    const image = want.image === 'small' ? `${srv.siteRoot}/${rec.imagen_miniatura}` : (want.image ?? null);
    assert.equal(m.image, image, `${label}: image`);
    if (image) {
      assert.match(m.imageClasses, /\bimg-zoom\b/, label);
      assert.match(m.imageClasses, /\bimg-chat-content\b/, label);
      assert.match(m.imageClasses, /\bmax-h-56\b/, `${label}: the image-size class in force`);
    }
    assert.equal(m.frame, want.frame ?? null, `${label}: frame`);
    const menu = want.menu.map(([text, title, href]) => [
      text,
      title,
      href === 'original' ? `${srv.siteRoot}/${rec.imagen_original}` : href,
    ]);
    assert.deepEqual(
      m.menu.map((e) => [e.label, e.title, e.href]),
      menu,
      `${label}: menu`
    );
    assert.equal(m.hasMenu, menu.length > 0, label);
  });
  assert.match(shown[0].text, /Andes Pharma/);
  assert.match(shown[7].html, /<b>medios<\/b>/);

  const details = await page.evaluate(() =>
    [...document.querySelectorAll('#chat-history > *')].map((row) => {
      const img = row.querySelector('.msg-media img');
      const frame = row.querySelector('.msg-media iframe');
      // Layout sizes: the entry still scales the newest messages.
      const box = frame && frame.parentElement.offsetHeight;
      return {
        lazy: img ? img.loading === 'lazy' : null,
        frameLazy: frame ? frame.loading === 'lazy' : null,
        allow: frame ? frame.getAttribute('allow') : null,
        fullscreen: frame ? frame.hasAttribute('allowfullscreen') : null,
        boxHeight: box,
        overhang: frame ? frame.offsetHeight - box : null,
      };
    })
  );
  cases.forEach(([fields, , want], i) => {
    const d = details[i];
    if (want.image) assert.equal(d.lazy, want.lazy, `${fields.titulo}: lazy image`);
    if (want.frame) {
      assert.equal(d.frameLazy, true, fields.titulo);
      assert.match(d.allow, /fullscreen/);
      assert.match(d.allow, /autoplay/);
      assert.ok(d.boxHeight >= 200 && d.boxHeight <= 380, `${fields.titulo}: box height ${d.boxHeight}`);
      assert.equal(d.overhang, want.canva ? 46 : 0, `${fields.titulo}: Canva's bar is cut off`);
    }
  });
  const lab2 = await page.evaluate(() => getComputedStyle(document.querySelector('#chat-history .msg-text span.uppercase')).textTransform);
  assert.equal(lab2, 'uppercase');
  await page.screenshot({ path: path.join(process.env.ORBIA_BUILD_DIR || '/tmp', 'feed-messages.png') });
  await page.context().close();
});

test('stored markup keeps its formatting and loses whatever acts', async () => {
  await api.create({
    titulo: 'Oferta <img src="x" onerror="window.__pwned = 1"><b>fuerte</b><script>window.__pwned = 2</script>',
    mensaje:
      '<a id="js" href="javascript:window.__pwned=3">uno</a> <a id="data" href="data:text/html,<script>parent.__pwned=4</script>">dos</a>' +
      '<form action="https://example.com"><input name="q"><button>ir</button></form>' +
      '<iframe src="https://example.com/"></iframe><i style="color:red" onmouseover="window.__pwned=5">ok</i>' +
      '<svg><a href="javascript:window.__pwned=6"><text>t</text></a></svg><u>fin</u>',
    intervalo: '5',
  });
  const page = await showAll(1);
  await passSplash(page);
  await page.waitForTimeout(300); // let the broken image fail and any handler run
  const html = (await history(page))[0].html;
  for (const kept of ['<b>fuerte</b>', '<u>fin</u>', 'style="color:red"']) assert.ok(html.includes(kept), kept);
  for (const gone of ['onerror', 'onmouseover', '<script', '<iframe', '<form', '<input', '<button', 'javascript:', 'data:']) {
    assert.ok(!html.toLowerCase().includes(gone), `${gone} in ${html}`);
  }
  await page.hover('#chat-history i');
  await page.evaluate(() =>
    document
      .querySelectorAll('#chat-history .msg-text a')
      .forEach((a) => a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })))
  );
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll('iframe').length), 0);
  assert.equal(page.url(), site.url(), 'the widget stays on its page');
  await page.context().close();
});

test('the menu opens and closes, reports and zooms', async () => {
  const rec = await api.create({ titulo: 'Menú', intervalo: '30' }, png('#6366f1', '120x90'));
  await api.create({ titulo: 'Otra', intervalo: '30' }, png('#f59e0b', '120x90'));
  const page = await showAll(2);
  await page.clock.runFor(30000);
  const openMenus = () =>
    page.evaluate(() => [...document.querySelectorAll('.action-menu-dropdown')].map((d) => !d.classList.contains('hidden')));
  const buttons = page.locator('.action-menu-btn');
  await buttons.nth(0).click();
  assert.deepEqual(await openMenus(), [true, false]);
  await buttons.nth(1).click();
  assert.deepEqual(await openMenus(), [false, true], 'one open menu at a time');
  await buttons.nth(1).click();
  assert.deepEqual(await openMenus(), [false, false], 'the button toggles');
  await buttons.nth(0).click();
  await page.mouse.click(5, 300); // outside every menu
  assert.deepEqual(await openMenus(), [false, false]);

  await buttons.nth(0).click();
  await page.locator('.btn-report').nth(0).click();
  assert.deepEqual(await openMenus(), [false, false]);
  assert.equal(await page.isVisible('#report-modal'), true);
  assert.equal(await page.inputValue('#report-promo-id'), String(rec.id));
  await page.click('#btn-cancel-report');
  assert.equal(await page.isVisible('#report-modal'), false);

  await page.locator('#chat-history img.img-zoom').nth(0).click();
  assert.equal(await page.isVisible('#lightbox-modal'), true);
  assert.equal(await page.getAttribute('#lightbox-img', 'src'), `${srv.siteRoot}/${rec.imagen_webp}`);
  await page.context().close();
});

test('a picture shows the small copy when the record has one, else the display copy; the viewer opens the display copy', async () => {
  // How the small copy reaches the page, by record: as the server sends it,
  // or as records made before small copies existed arrive (null, missing).
  const cases = [
    ['con copia', (r) => r, 'imagen_miniatura'],
    ['copia nula', (r) => ({ ...r, imagen_miniatura: null }), 'imagen_webp'],
    ['sin campo', ({ imagen_miniatura: _, ...r }) => r, 'imagen_webp'],
    ['copia vacía', (r) => ({ ...r, imagen_miniatura: '' }), 'imagen_webp'],
  ];
  const records = [];
  for (const [titulo] of cases) records.push(await api.create({ titulo, intervalo: '1' }, png('#0ea5e9', '900x600')));
  for (const r of records) assert.match(r.imagen_miniatura, /\.webp$/, 'the server made a small copy');

  const page = await browser.newPage();
  await page.route(/\/promociones\.php(?:\?|$)/, async (route) => {
    const answer = await (await route.fetch()).json();
    answer.promociones = answer.promociones.map((r) => cases.find(([t]) => t === r.titulo)[1](r));
    await route.fulfill({ json: answer });
  });
  await showAll(cases.length, { page });
  await passSplash(page);
  // Moving past the start-up cover lets the rotation go on; the first round is checked.
  const shown = (await history(page)).slice(0, cases.length);
  assert.deepEqual(
    shown.map((m) => m.title),
    cases.map(([t]) => t)
  );
  for (const [i, [titulo, , field]] of cases.entries()) {
    assert.equal(shown[i].image, `${srv.siteRoot}/${records[i][field]}`, titulo);
    await page.locator('#chat-history img.img-zoom').nth(i).click();
    assert.equal(await page.getAttribute('#lightbox-img', 'src'), `${srv.siteRoot}/${records[i].imagen_webp}`, `${titulo}: viewer`);
    await page.click('#lightbox-close');
  }
  // The small copy really arrived and is the smaller picture.
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#chat-history img.img-zoom')].every((img) => img.complete && img.naturalWidth > 0)
  );
  const sizes = await page.evaluate(
    (n) => [...document.querySelectorAll('#chat-history img.img-zoom')].slice(0, n).map((img) => img.naturalWidth),
    cases.length
  );
  assert.deepEqual(sizes, [560, 900, 900, 900]);
  await page.context().close();
});

// motion preference -> the next message's bubble enters (row clipped while
// it does, then at rest and unclipped), or is at rest at once
for (const [motion, enters] of [
  ['no-preference', true],
  ['reduce', false],
]) {
  test(`with motion preference "${motion}" a new message ${enters ? 'enters in held poses' : 'is at rest at once'}`, async () => {
    await api.create({ titulo: 'Movimiento', intervalo: '1' });
    const page = await openFeed(browser, site.url(), { page: await browser.newPage({ reducedMotion: motion }) });
    // The page's timers run on its paused clock. First enough messages for
    // the history to scroll, then watch for the next one while the clock
    // moves on. The entry itself runs on the document's own timeline.
    await passSplash(page);
    await page.clock.runFor(12000);
    assert.ok(await page.$eval('#chat-history', (h) => h.scrollHeight > h.clientHeight + 200), 'the history scrolls');
    let done = false;
    const watching = page
      .evaluate(
        () =>
          new Promise((resolve) => {
            const history = document.getElementById('chat-history');
            new MutationObserver((records, observer) => {
              const row = records.flatMap((r) => [...r.addedNodes]).find((n) => n.classList?.contains('feed-message'));
              if (!row) return;
              observer.disconnect();
              const bubble = row.firstElementChild;
              const running = bubble.getAnimations();
              const during = {
                animations: running.length,
                duration: running[0]?.effect.getTiming().duration ?? null,
                poses: running[0] ? new Set(running[0].effect.getKeyframes().map((k) => k.transform)).size : 0,
                clipped: getComputedStyle(row).overflowY,
                // A clipping row must not be squeezed by the history below its bubble.
                fullHeight: bubble.offsetHeight > 20 && row.offsetHeight >= bubble.offsetHeight,
              };
              const atRest = () => {
                const style = getComputedStyle(bubble);
                resolve({
                  during,
                  after: {
                    clipped: getComputedStyle(row).overflowY,
                    transform: style.transform,
                    opacity: style.opacity,
                    animations: bubble.getAnimations().length,
                  },
                });
              };
              // The page's own end-of-entry handler sits on the bubble, so it has
              // run when the event reaches the row.
              if (running.length === 0) atRest();
              else row.addEventListener('animationend', atRest, { once: true });
            }).observe(history, { childList: true });
          })
      )
      .finally(() => {
        done = true;
      });
    for (let i = 0; i < 8 && !done; i += 1) await page.clock.runFor(1000);
    assert.ok(
      done || (await Promise.race([watching.then(() => true), new Promise((r) => setTimeout(() => r(false), 3000))])),
      'a message was appended'
    );
    const seen = await watching;
    const rest = { clipped: 'visible', transform: 'none', opacity: '1', animations: 0 };
    if (enters) {
      assert.deepEqual(seen.during, {
        animations: 1,
        duration: PLAYED_MS,
        poses: POSE_TIMES.length + 1,
        clipped: 'clip',
        fullHeight: true,
      });
    } else {
      assert.deepEqual(seen.during, { animations: 0, duration: null, poses: 0, clipped: 'visible', fullHeight: true });
    }
    assert.deepEqual(seen.after, rest);
    await page.context().close();
  });
}

test('"Descargar" saves the uploaded file under its own name; a missing file gives the error toast', async () => {
  const rec = await api.create({ titulo: 'Descarga', intervalo: '60' }, png('#ef4444', '50x40'));
  const page = await showAll(1);
  await passSplash(page);
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    (async () => {
      await page.click('.action-menu-btn');
      await page.click('.btn-download');
    })(),
  ]);
  assert.deepEqual(await visibleToasts(page), [{ text: 'Descargando...', type: 'success' }]);
  assert.equal(download.suggestedFilename(), path.basename(rec.imagen_original));
  const saved = fs.readFileSync(await download.path());
  const served = Buffer.from(await (await fetch(`${srv.siteRoot}/${rec.imagen_original}`)).arrayBuffer());
  assert.ok(saved.equals(served), 'the saved bytes are the uploaded file');
  assert.equal(page.url(), site.url(), 'no navigation');

  await page.clock.runFor(3300);
  await api.remove(rec.id); // its files go with it
  await page.click('.action-menu-btn');
  await page.click('.btn-download');
  await page.waitForFunction(() => document.querySelectorAll('#toast-container > *').length >= 2);
  assert.deepEqual(await visibleToasts(page), [
    { text: 'Descargando...', type: 'success' },
    { text: 'Error al descargar el archivo', type: 'error' },
  ]);
  await page.context().close();
});

test('"Ver original" and links in texts open in the system browser through the host, else in a new window', async () => {
  await api.create({
    titulo: 'Canva',
    intervalo: '60',
    url_externa: 'https://www.canva.com/design/DAGo/abc/view?embed',
    mensaje: 'Más en <a href="https://example.com/condiciones">condiciones</a>',
  });
  const want = 'https://www.canva.com/design/DAGo/abc/view';

  const plain = await showAll(1);
  await passSplash(plain);
  await plain.context().route('https://www.canva.com/**', (route) => route.fulfill({ contentType: 'text/html', body: '<p>Canva</p>' }));
  const [popup] = await Promise.all([
    plain.context().waitForEvent('page'),
    (async () => {
      await plain.click('.action-menu-btn');
      await plain.click('.btn-open-original');
    })(),
  ]);
  await popup.waitForLoadState();
  assert.equal(popup.url(), want);
  assert.equal(await popup.evaluate(() => window.opener), null, 'opened without a handle back to the widget');
  assert.equal(plain.url(), site.url());
  await plain.context().close();

  const hosted = await showHosted(1);
  await hosted.click('.action-menu-btn');
  await hosted.click('.btn-open-original');
  await hosted.waitForFunction(() => window.__opened.length === 1);
  await hosted.click('#chat-history .msg-text a');
  await hosted.waitForFunction(() => window.__opened.length === 2);
  assert.deepEqual(await hosted.evaluate(() => window.__opened), [want, 'https://example.com/condiciones']);
  assert.equal(hosted.popups, 0);
  assert.equal(hosted.url(), site.url(), 'the widget stays on its page');
  await hosted.context().close();
});

test('links in texts with other schemes open nothing, even through the host', async () => {
  // Schemes the markup cleaner lets through: only the feed's own filter stops them.
  const others = ['tel:+50222223333', 'sms:+50222223333', 'ftp://example.com/lista.pdf', 'xmpp:ventas@example.com'];
  await api.create({
    titulo: 'Contacto',
    intervalo: '60',
    mensaje: `${others.map((href, i) => `<a class="otro" href="${href}">otro ${i}</a>`).join(' ')} <a id="web" href="https://example.com/web">web</a>`,
  });
  const page = await showHosted(1);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#chat-history a.otro')].map((a) => a.href)), others);
  for (let i = 0; i < others.length; i += 1) await page.click(`#chat-history a.otro >> nth=${i}`);
  // The web link goes through after them: whatever they had sent would be in front of it.
  await page.click('#chat-history a#web');
  await page.waitForFunction(() => window.__opened.length >= 1);
  assert.deepEqual(await page.evaluate(() => window.__opened), ['https://example.com/web']);
  assert.equal(page.popups, 0);
  assert.equal(page.url(), site.url(), 'the widget stays on its page');
  await page.context().close();
});

test('a laboratory name with markup shows as its own characters and runs nothing', async () => {
  const name = '<img src=x onerror="window.__pwned=1"><b>Lab</b> & Co';
  const lab = await srv.call('laboratorios.php', {
    query: { action: 'create' },
    token: srv.admin.token,
    form: { nombre: name, created_by: srv.admin.id },
  });
  assert.equal(lab.body.success, true, lab.text);
  const labs = await srv.call('laboratorios.php', { query: { action: 'list' }, token: srv.admin.token });
  const stored = labs.body.laboratorios.find((l) => l.nombre === name);
  assert.ok(stored, `stored as given: ${labs.text}`);
  await api.create({ titulo: 'Con laboratorio', intervalo: '60', laboratorio_id: String(stored.id) });
  const page = await showAll(1);
  await passSplash(page);
  const chip = await page.evaluate(() => {
    const span = document.querySelector('#chat-history .msg-text span.uppercase');
    return { text: span.textContent, elements: span.children.length };
  });
  assert.deepEqual(chip, { text: name, elements: 0 });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#chat-history img').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.context().close();
});

test('the image cache follows the visible promotions', async () => {
  const keep = await api.create({ titulo: 'Queda', intervalo: '5' }, png('#10b981'));
  const drop = await api.create({ titulo: 'Sale', intervalo: '5' }, png('#ef4444'));
  await api.create({ titulo: 'Externa', intervalo: '5', url_externa: 'https://cdn.example.com/a.png' });
  const urls = (...recs) => recs.flatMap((r) => [`${srv.siteRoot}/${r.imagen_webp}`, `${srv.siteRoot}/${r.imagen_original}`]).sort();
  const page = await openFeed(browser, site.url(), { at: gt('2026-11-04', '09:00') });
  const cached = () =>
    page.evaluate(async () => {
      const cache = await caches.open('orbia-images');
      return (await cache.keys()).map((r) => r.url).sort();
    });
  const want = urls(keep, drop);
  await waitUntil(async () => (await cached()).length === want.length, { timeoutMs: 10000, what: 'the cache to fill' });
  assert.deepEqual(await cached(), want);
  const stored = await page.evaluate(async (u) => (await (await caches.open('orbia-images')).match(u)).status, want[0]);
  assert.equal(stored, 200);

  await api.edit(drop, { fecha_fin: '2026-11-01' });
  await page.clock.runFor(600000);
  await waitForPass(page, 2);
  await waitUntil(async () => (await cached()).length === 2, { timeoutMs: 10000, what: 'the cache to shrink' });
  assert.deepEqual(await cached(), urls(keep));
  await page.context().close();
});

test('a history at its newest message stays there when the window changes size; one scrolled back stays put', async () => {
  for (let i = 0; i < 4; i += 1) {
    await api.create({
      titulo: `Largo ${i}`,
      intervalo: '1',
      mensaje: 'Texto que ocupa varias líneas en una ventana estrecha. '.repeat(4),
    });
  }
  // Wide first (a docked strip, say), then the 330-px floating window.
  const page = await browser.newPage({ viewport: { width: 700, height: 580 } });
  await showAll(8, { page });
  await passSplash(page);
  const scroll = () => page.$eval('#chat-history', (b) => ({ top: b.scrollTop, rest: b.scrollHeight - b.scrollTop - b.clientHeight }));
  assert.ok((await scroll()).rest <= 1, 'at the newest message');
  for (const viewport of [
    { width: 330, height: 580 },
    { width: 330, height: 420 },
  ]) {
    await page.setViewportSize(viewport);
    await waitUntil(async () => (await scroll()).rest <= 1, {
      timeoutMs: 10000,
      what: `the newest message in view at ${viewport.width} × ${viewport.height}`,
    });
  }
  // Scrolled back by the person: a resize leaves the place they are reading.
  await page.$eval('#chat-history', (b) => {
    b.scrollTop = 0;
  });
  await waitUntil(async () => (await scroll()).top === 0, { timeoutMs: 10000, what: 'scrolled back' });
  await page.setViewportSize({ width: 330, height: 580 });
  // (The page clock is paused, and with it the page's animation frames: what
  // does not happen is waited for in real time.)
  await page.waitForFunction(() => innerHeight === 580, null, { polling: 50 });
  await page.waitForTimeout(300);
  assert.equal((await scroll()).top, 0);
  await page.context().close();
});
