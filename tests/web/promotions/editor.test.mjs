// The promotion editor in Chromium against the real orbia-server: what each
// form state sends and what the server then holds, edits of stored records,
// the checks that send nothing, a refusal, the progress dialog, and the
// laboratory search.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { promotions } from '../feed/api.mjs';
import { isShown, openEdit, openNew, openStaffPage, savesSince, submitAndClose, submitAndSettle, toastLog, waitForToast } from './page.mjs';
import { waitUntil } from '../../lib/wait.mjs';

let srv;
let site;
let browser;
let page; // one staff page for the suite's editor cases
let api;

before(async () => {
  srv = await startServer();
  api = promotions(srv);
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, entry: 'tests/web/promotions/entry.js' }));
  browser = await launchBrowser();
  page = await openStaffPage(browser, site.url(), srv.moderator);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await srv?.close();
});

const textParts = (parts) => Object.fromEntries(parts.filter(([, v]) => typeof v === 'string'));

// Form steps, run in the open dialog.
const fill = (id, value) => page.fill(`#${id}`, value);
const tab = (mode) => page.click(`.prog-tab-btn[data-mode="${mode}"]`);
// The day and month tiles hide their box and show a label: click what a user
// clicks (which also waits for the panel to stop moving), then confirm the box.
async function check(selector) {
  const box = page.locator(selector);
  const tile = page.locator('label', { has: box });
  if (await tile.count()) await tile.click();
  else await box.check();
  assert.equal(await box.isChecked(), true, `${selector} checked`);
}
async function dates(rows) {
  for (let i = 0; i < rows.length; i += 1) {
    if (i > 0) await page.click('#btn-add-rango-dynamic');
    const row = page.locator('.rango-row').nth(i);
    if (rows[i][0]) await row.locator('.promo-start-date').fill(rows[i][0]);
    if (rows[i][1]) await row.locator('.promo-end-date').fill(rows[i][1]);
  }
}

async function stored(id) {
  return (await srv.call('promociones.php', { query: { id, _t: Date.now() } })).body.promociones[0];
}

describe('new promotions: form state -> parts sent -> record stored', () => {
  const RANGE_NAMES = [
    'titulo',
    'mensaje',
    'intervalo',
    'fijada',
    'modo_programacion',
    'laboratorio_id',
    'url_externa',
    'fecha_inicio',
    'multiples_fechas',
    'fecha_inicio2',
    'fecha_fin2',
    'orden',
    'fecha_fin',
    'meses',
    'semanas_mes',
    'dias_semana',
    'destino',
    'created_by',
  ];
  const cases = [
    {
      name: 'no dates: an empty list',
      steps: async () => {
        await fill('promo-title-input', 'Sin fechas');
      },
      names: RANGE_NAMES,
      sent: {
        titulo: 'Sin fechas',
        mensaje: '',
        intervalo: '10',
        fijada: '0',
        modo_programacion: 'rango',
        multiples_fechas: '[]',
        fecha_inicio: '',
        fecha_fin: '',
        orden: '0',
        created_by: String(2),
      },
      record: { multiples_fechas: '[]', fecha_inicio: '', fecha_fin: '', intervalo_segundos: 10, fijada: 0 },
    },
    {
      name: 'empty first row plus an added one',
      steps: async () => {
        await fill('promo-title-input', 'Segunda fila');
        await dates([
          ['', ''],
          ['2026-05-01', '2026-05-31'],
        ]);
      },
      sent: { fecha_inicio: '', fecha_fin: '', multiples_fechas: '[{"inicio":"2026-05-01","fin":"2026-05-31"}]' },
      record: { multiples_fechas: '[{"inicio":"2026-05-01","fin":"2026-05-31"}]', fecha_inicio: '' },
    },
    {
      name: 'end date only',
      steps: async () => {
        await fill('promo-title-input', 'Hasta marzo');
        await dates([['', '2026-03-31']]);
      },
      sent: { fecha_inicio: '', fecha_fin: '2026-03-31', multiples_fechas: '[{"inicio":"","fin":"2026-03-31"}]' },
      record: { fecha_fin: '2026-03-31' },
    },
    {
      name: 'three ranges keep their order',
      steps: async () => {
        await fill('promo-title-input', 'Tres rangos');
        await dates([
          ['2026-09-01', '2026-09-30'],
          ['2026-01-01', ''],
          ['2026-05-01', '2026-05-02'],
        ]);
      },
      sent: {
        fecha_inicio: '2026-09-01',
        fecha_fin: '2026-09-30',
        multiples_fechas:
          '[{"inicio":"2026-09-01","fin":"2026-09-30"},{"inicio":"2026-01-01","fin":""},{"inicio":"2026-05-01","fin":"2026-05-02"}]',
      },
      record: {
        multiples_fechas:
          '[{"inicio":"2026-09-01","fin":"2026-09-30"},{"inicio":"2026-01-01","fin":""},{"inicio":"2026-05-01","fin":"2026-05-02"}]',
      },
    },
    {
      name: 'Semanal boxes checked, then Fechas: sent empty',
      steps: async () => {
        await fill('promo-title-input', 'Vuelta a fechas');
        await tab('semanal');
        await check('input[name="promo_months"][value="3"]');
        await check('.week-cb[value="2"]');
        await check('input[name="promo_days"][value="5"]');
        await tab('rango');
      },
      sent: { modo_programacion: 'rango', meses: '', semanas_mes: '', dias_semana: '', multiples_fechas: '[]' },
      record: { modo_programacion: 'rango', meses: '', dias_semana: '' },
    },
    {
      name: 'Trimestre: checked quarters, no range parts',
      steps: async () => {
        await fill('promo-title-input', 'Trimestral');
        await tab('trimestre');
        await check('.trimestre-cb[value="Q3"]');
        await check('.trimestre-cb[value="Q1"]');
      },
      names: [
        'titulo',
        'mensaje',
        'intervalo',
        'fijada',
        'modo_programacion',
        'laboratorio_id',
        'url_externa',
        'fecha_inicio',
        'fecha_fin',
        'meses',
        'semanas_mes',
        'dias_semana',
        'destino',
        'created_by',
      ],
      sent: { modo_programacion: 'trimestre', meses: 'Q1,Q3' },
      record: { modo_programacion: 'trimestre', meses: 'Q1,Q3' },
    },
    {
      name: 'Semanal, pinned, with a message, an interval and a link',
      steps: async () => {
        await fill('promo-title-input', 'Semanal fijada');
        await fill('promo-msg-input', 'Línea <b>uno</b>');
        await fill('promo-interval-input', '2.5');
        await page.click('#tab-src-url');
        await fill('promo-url-externa', '  https://www.canva.com/design/DAF123/view  ');
        await page.click('#tab-src-file');
        await check('#promo-fijada-input');
        await tab('semanal');
        for (const m of ['11', '1']) await check(`input[name="promo_months"][value="${m}"]`);
        await check('.week-cb[value="5"]');
        for (const d of ['7', '1']) await check(`input[name="promo_days"][value="${d}"]`);
      },
      sent: {
        modo_programacion: 'semanal',
        meses: '1,11',
        semanas_mes: '5',
        dias_semana: '1,7',
        fijada: '1',
        intervalo: '2.5',
        mensaje: 'Línea <b>uno</b>',
        url_externa: 'https://www.canva.com/design/DAF123/view',
      },
      record: {
        meses: '1,11',
        semanas_mes: '5',
        dias_semana: '1,7',
        fijada: 1,
        intervalo_segundos: 2.5,
        url_externa: 'https://www.canva.com/design/DAF123/view',
      },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await openNew(page);
      await c.steps();
      const from = page.saves.length;
      const record = await submitAndClose(page);
      const [save] = await savesSince(page, from);
      assert.equal(save.script, 'promociones.php');
      if (c.names)
        assert.deepEqual(
          save.parts.map(([k]) => k),
          c.names
        );
      const sent = textParts(save.parts);
      for (const [k, v] of Object.entries(c.sent)) assert.equal(sent[k], v, `sent ${k}`);
      // The event carries the stored record, the same the server lists.
      const listed = await stored(record.id);
      assert.deepEqual(record, listed);
      for (const [k, v] of Object.entries(c.record)) assert.deepEqual(listed[k] ?? null, v, `stored ${k}`);
    });
  }

  it('after a save the form is empty again and the feed has fetched the stored list', async () => {
    const passes = await page.evaluate(() => window.feedPasses);
    await openNew(page);
    await fill('promo-title-input', 'Nueva en el feed');
    await fill('promo-msg-input', 'texto');
    const record = await submitAndClose(page);
    await waitUntil(() => page.evaluate((n) => window.feedPasses > n, passes), { what: 'a feed fetch after the save' });
    // A fetch of an earlier save may land first: the one after this save holds its record.
    await waitUntil(() => page.evaluate((id) => window.orbiaPromos.activeIds().includes(String(id)), record.id), {
      what: 'the feed holding the stored record',
    });
    const active = await page.evaluate(() => window.orbiaPromos.activeCount());
    assert.equal(active, (await api.list()).length);
    assert.ok((await toastLog(page)).includes('Promoción guardada correctamente.'));
    await openNew(page);
    assert.equal(await page.inputValue('#promo-title-input'), '');
    assert.equal(await page.inputValue('#promo-msg-input'), '');
    assert.equal(await page.textContent('#form-title'), 'Crear Promoción');
    assert.ok(record.id > 0);
    await page.click('#promo-cancel-btn');
  });
});

describe('edits of stored records', () => {
  const cases = [
    {
      name: '"q2, Q4" survives an untouched edit',
      record: { modo_programacion: 'trimestre', meses: 'q2, Q4' },
      shown: async () => page.$$eval('.trimestre-cb', (els) => els.filter((e) => e.checked).map((e) => e.value)),
      expectShown: ['Q2', 'Q4'],
      stored: { modo_programacion: 'trimestre', meses: 'Q2,Q4' },
    },
    {
      name: '"3x" survives an untouched edit',
      record: { modo_programacion: 'semanal', meses: '3x', semanas_mes: ' 1', dias_semana: '2,4' },
      shown: async () =>
        page.$$eval('#prog-mode-semanal input', (els) =>
          els.filter((e) => e.checked).map((e) => `${e.name || e.className.split(' ').pop()}:${e.value}`)
        ),
      expectShown: ['promo_months:3', 'week-cb:1', 'promo_days:2', 'promo_days:4'],
      stored: { meses: '3', semanas_mes: '1', dias_semana: '2,4' },
    },
    {
      name: 'three listed ranges come back as three rows and are sent in the same order',
      record: {
        multiples_fechas: '[{"inicio":"2026-09-01","fin":"2026-09-30"},{"inicio":"2026-01-01","fin":""},{"inicio":"","fin":"2026-05-02"}]',
      },
      shown: async () =>
        page.$$eval('.rango-row', (rows) =>
          rows.map((r) => [r.querySelector('.promo-start-date').value, r.querySelector('.promo-end-date').value])
        ),
      expectShown: [
        ['2026-09-01', '2026-09-30'],
        ['2026-01-01', ''],
        ['', '2026-05-02'],
      ],
      stored: {
        multiples_fechas: '[{"inicio":"2026-09-01","fin":"2026-09-30"},{"inicio":"2026-01-01","fin":""},{"inicio":"","fin":"2026-05-02"}]',
        fecha_inicio: '2026-09-01',
      },
    },
    {
      name: 'a record with only an end date keeps it',
      record: { fecha_fin: '2026-03-31', multiples_fechas: '' },
      shown: async () =>
        page.$$eval('.rango-row', (rows) =>
          rows.map((r) => [r.querySelector('.promo-start-date').value, r.querySelector('.promo-end-date').value])
        ),
      expectShown: [['', '2026-03-31']],
      stored: { fecha_fin: '2026-03-31' },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const created = await api.create({ titulo: `Editar ${c.name}`, ...c.record });
      await openEdit(page, created.id);
      assert.equal(await page.textContent('#form-title'), 'Editar Promoción');
      assert.equal(await page.textContent('#promo-submit-btn'), 'Actualizar Promoción');
      assert.deepEqual(await c.shown(), c.expectShown);
      const from = page.saves.length;
      const record = await submitAndClose(page);
      const [save] = await savesSince(page, from);
      assert.equal(save.script, 'edit_promocion.php');
      assert.equal(textParts(save.parts).id, String(created.id));
      assert.equal(textParts(save.parts).created_by, undefined);
      const listed = await stored(created.id);
      assert.deepEqual(record, listed);
      for (const [k, v] of Object.entries(c.stored)) assert.equal(listed[k], v, k);
      // After an edit the list's tab is the one shown.
      assert.ok(await isShown(page, 'panel-management'));
      await page.click('#tab-chat');
    });
  }

  it('a promotion the list does not hold is fetched; an unknown id says so and opens nothing', async () => {
    const rejected = await api.create({ titulo: 'Rechazada' });
    const filed = await srv.call('reportar.php', {
      text: JSON.stringify({ promocion_id: String(rejected.id), motivo: 'Imagen Incorrecta' }),
    });
    const act = (script, extra = {}) =>
      srv.call(script, {
        token: srv.admin.token,
        text: JSON.stringify({ requester_id: srv.admin.id, reporte_id: String(filed.body.id), ...extra }),
      });
    assert.equal((await act('proceder_reporte.php')).body.success, true);
    const r = await act('rechazar_reporte.php', { motivo: 'Imagen borrosa' });
    assert.equal(r.body.success, true, r.text);
    await openEdit(page, rejected.id);
    assert.equal(await page.inputValue('#promo-title-input'), 'Rechazada');
    assert.ok(await isShown(page, 'promo-rechazo-block'));
    assert.equal(await page.textContent('#promo-rechazo-msg'), 'Imagen borrosa');
    await page.click('#promo-cancel-btn');

    await page.evaluate(() => window.orbiaPromos.edit(987654));
    await waitForToast(page, 'Promoción no encontrada');
    assert.equal(await isShown(page, 'promo-modal'), false);
  });
});

describe('checks before sending', () => {
  const cases = [
    {
      name: 'pinned Semanal without weeks',
      steps: async () => {
        await tab('semanal');
        await check('input[name="promo_months"][value="1"]');
        await check('input[name="promo_days"][value="1"]');
      },
      toast: 'Debes configurar meses, semanas y días para fijar una promoción.',
    },
    {
      name: 'pinned Fechas with only an added row',
      steps: () =>
        dates([
          ['', ''],
          ['2026-01-01', '2026-01-31'],
        ]),
      toast: 'Debes asignar una programación al fijar una promoción.',
    },
    {
      name: 'pinned Trimestre without a quarter',
      steps: () => tab('trimestre'),
      toast: 'Debes asignar una programación al fijar una promoción.',
    },
    {
      name: 'a range that ends before it starts',
      pinned: false,
      steps: () => dates([['2026-06-10', '2026-06-01']]),
      toast: 'Un rango de fechas no puede terminar antes de empezar.',
    },
  ];
  for (const c of cases) {
    it(`${c.name}: refused on the page, nothing sent`, async () => {
      await openNew(page);
      await fill('promo-title-input', c.name);
      if (c.pinned !== false) await check('#promo-fijada-input');
      await c.steps();
      const from = page.saves.length;
      const shown = (await toastLog(page)).length;
      await page.click('#promo-submit-btn');
      await waitUntil(async () => (await toastLog(page)).slice(shown).includes(c.toast), { what: c.toast });
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(page.saves.length, from, 'no save request');
      assert.ok(await isShown(page, 'promo-modal'));
      assert.equal(await page.isEnabled('#promo-submit-btn'), true);
      assert.equal(await page.inputValue('#promo-title-input'), c.name);
    });
  }

  it('an interval of 0 is stopped by the field itself', async () => {
    await openNew(page);
    await fill('promo-title-input', 'Intervalo cero');
    await fill('promo-interval-input', '0');
    const from = page.saves.length;
    await page.click('#promo-submit-btn');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(page.saves.length, from);
    assert.equal(await page.$eval('#promo-interval-input', (e) => e.validity.rangeUnderflow), true);
  });
});

describe('a refused save and the progress dialog', () => {
  it('a server 400 keeps the dialog and everything in it', async () => {
    await openNew(page);
    await fill('promo-msg-input', 'Sin título');
    await tab('semanal');
    await check('input[name="promo_months"][value="4"]');
    await page.evaluate(() => {
      window.progressLog = [];
    });
    const from = page.saves.length;
    await submitAndSettle(page);
    assert.equal(page.saves.length, from + 1);
    await waitForToast(page, 'Falta el título.');
    assert.ok(await isShown(page, 'promo-modal'));
    assert.equal(await page.inputValue('#promo-msg-input'), 'Sin título');
    assert.equal(await page.$eval('input[name="promo_months"][value="4"]', (e) => e.checked), true);
    assert.ok(await isShown(page, 'prog-mode-semanal'));
    assert.equal(await page.isEnabled('#promo-submit-btn'), true);
    assert.deepEqual(await page.evaluate(() => window.progressLog), [
      'Guardando Publicación... | Enviando información al servidor... | Guardando...',
    ]);
    await page.click('#promo-cancel-btn');
  });

  it('the progress texts of a creation and of an edit, in order', async () => {
    await openNew(page);
    await fill('promo-title-input', 'Progreso');
    await page.evaluate(() => {
      window.progressLog = [];
    });
    const record = await submitAndClose(page);
    const completed = '¡Completado! | Publicación guardada exitosamente. | Listo';
    assert.deepEqual(await page.evaluate(() => window.progressLog), [
      'Guardando Publicación... | Enviando información al servidor... | Guardando...',
      completed,
    ]);
    await openEdit(page, record.id);
    await page.evaluate(() => {
      window.progressLog = [];
    });
    await submitAndClose(page);
    assert.deepEqual(await page.evaluate(() => window.progressLog), [
      'Actualizando Publicación... | Enviando información al servidor... | Guardando...',
      completed,
    ]);
    assert.equal(await isShown(page, 'upload-progress-modal'), false);
    await page.click('#tab-chat');
  });
});

describe('a save that ends after another promotion was opened', () => {
  it('stores the first and leaves the second open as it is', async () => {
    const other = await api.create({ titulo: 'La otra' });
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    await page.route('**/promociones.php', async (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      await held;
      return route.continue();
    });
    await openNew(page);
    await fill('promo-title-input', 'Primera');
    const from = page.saves.length;
    const changed = await page.evaluate(() => window.promoChanged.length);
    await page.click('#promo-submit-btn');
    await waitUntil(() => page.saves.length > from, { what: 'the held save' });
    await openEdit(page, other.id);
    release();
    await page.waitForFunction((n) => window.promoChanged.length > n, changed);
    await page.waitForFunction(() => !document.getElementById('promo-submit-btn').disabled);
    await page.unroute('**/promociones.php');
    assert.ok(await isShown(page, 'promo-modal'));
    assert.equal(await page.inputValue('#promo-id'), String(other.id));
    assert.equal(await page.inputValue('#promo-title-input'), 'La otra');
    assert.ok((await api.list()).some((p) => p.titulo === 'Primera'));
    await page.click('#promo-cancel-btn');
  });
});

describe('laboratory search', () => {
  let labPage;
  const labs = {};

  before(async () => {
    for (const nombre of ['Ábaco Farma', 'Abbott', 'Bayer']) {
      const r = await srv.call('laboratorios.php', { query: { action: 'create' }, token: srv.admin.token, form: { nombre } });
      assert.equal(r.body.success, true, r.text);
    }
    const list = (await srv.call('laboratorios.php', { query: { action: 'list' }, token: srv.admin.token })).body.laboratorios;
    for (const l of list) labs[l.nombre] = l.id;
    labPage = await openStaffPage(browser, site.url(), srv.moderator, { clock: true });
  });

  // The answer to the search for exactly `q` waits until the returned function is called.
  async function holdSearch(q) {
    let release;
    const held = new Promise((r) => {
      release = r;
    });
    await labPage.route(
      (url) => url.pathname.endsWith('/laboratorios.php') && url.searchParams.get('q') === q,
      async (route) => {
        await held;
        await route.continue().catch(() => {});
      }
    );
    return release;
  }

  const searches = () =>
    labPage.apiRequests.filter((r) => r.url().includes('laboratorios.php')).map((r) => new URL(r.url()).searchParams.get('q'));

  it('sends one search 300 ms after the last key', async () => {
    await labPage.evaluate(() => window.orbiaPromos.create());
    await labPage.waitForSelector('#promo-laboratorio-search', { state: 'visible' });
    await labPage.clock.pauseAt(Date.now() + 60000);
    const before = searches().length;
    for (const key of ['a', 'b', 'b']) {
      await labPage.type('#promo-laboratorio-search', key);
      await labPage.clock.runFor(200);
    }
    assert.equal(searches().length, before, 'nothing while typing');
    await labPage.clock.runFor(99);
    assert.equal(searches().length, before, 'not before 300 ms');
    await labPage.clock.runFor(1);
    await waitUntil(() => searches().length === before + 1, { what: 'one search' });
    assert.deepEqual(searches().slice(before), ['abb']);
    await labPage.clock.resume();
    await labPage.waitForSelector('#promo-laboratorio-results .lab-result');
    assert.deepEqual(await labPage.$$eval('#promo-laboratorio-results .lab-result', (els) => els.map((e) => e.textContent)), ['Abbott']);
  });

  it('a delayed stale answer never wins, nor reopens a closed box', async () => {
    const release = await holdSearch('ba');
    await labPage.fill('#promo-laboratorio-search', 'ba');
    await labPage.clock.runFor(300);
    await waitUntil(() => searches().at(-1) === 'ba', { what: 'the held search' });
    await labPage.fill('#promo-laboratorio-search', 'ab');
    await labPage.clock.runFor(300);
    await labPage.waitForFunction(
      () =>
        [...document.querySelectorAll('#promo-laboratorio-results .lab-result')].map((e) => e.textContent).join() === 'Ábaco Farma,Abbott'
    );
    release();
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await labPage.$$eval('#promo-laboratorio-results .lab-result', (els) => els.map((e) => e.textContent)), [
      'Ábaco Farma',
      'Abbott',
    ]);

    // A search under way when the box is closed by a click elsewhere.
    const release2 = await holdSearch('bay');
    await labPage.fill('#promo-laboratorio-search', 'bay');
    await labPage.clock.runFor(300);
    await waitUntil(() => searches().at(-1) === 'bay', { what: 'the second held search' });
    await labPage.click('#form-title');
    release2();
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await isShown(labPage, 'promo-laboratorio-results'), false);
    await labPage.unrouteAll();
  });

  it('a choice sets the id; editing the text afterwards clears it, and the save sends no laboratory', async () => {
    await labPage.fill('#promo-laboratorio-search', 'baye');
    await labPage.clock.runFor(300);
    await labPage.waitForSelector('#promo-laboratorio-results .lab-result');
    await labPage.click('#promo-laboratorio-results .lab-result');
    assert.equal(await labPage.inputValue('#promo-laboratorio-id'), String(labs.Bayer));
    assert.equal(await labPage.inputValue('#promo-laboratorio-search'), 'Bayer');
    assert.ok(await isShown(labPage, 'promo-laboratorio-clear'));
    assert.equal(await isShown(labPage, 'promo-laboratorio-results'), false);

    await labPage.type('#promo-laboratorio-search', 'x');
    assert.equal(await labPage.inputValue('#promo-laboratorio-id'), '');
    assert.equal(await isShown(labPage, 'promo-laboratorio-clear'), false);
    await labPage.clock.runFor(300);
    await labPage.waitForSelector('#promo-laboratorio-results .lab-empty');
    assert.equal(await labPage.textContent('#promo-laboratorio-results'), 'Sin resultados');

    await labPage.fill('#promo-title-input', 'Con laboratorio borrado');
    const from = labPage.saves.length;
    await labPage.click('#promo-submit-btn');
    await waitUntil(() => labPage.saves.length > from, { what: 'the save' });
    const [save] = await savesSince(labPage, from);
    assert.equal(textParts(save.parts).laboratorio_id, '');
    await labPage.waitForFunction(() => document.getElementById('promo-modal').classList.contains('hidden'));
  });

  it('an edit shows the stored laboratory and the clear button removes it', async () => {
    const created = await api.create({ titulo: 'Con Ábaco', laboratorio_id: String(labs['Ábaco Farma']) });
    await labPage.evaluate((i) => window.orbiaPromos.edit(i), created.id);
    await labPage.waitForFunction((i) => document.getElementById('promo-id').value === String(i), created.id);
    assert.equal(await labPage.inputValue('#promo-laboratorio-search'), 'Ábaco Farma');
    assert.equal(await labPage.inputValue('#promo-laboratorio-id'), String(labs['Ábaco Farma']));
    await labPage.click('#promo-laboratorio-clear');
    assert.equal(await labPage.inputValue('#promo-laboratorio-id'), '');
    assert.equal(await labPage.inputValue('#promo-laboratorio-search'), '');
    assert.equal(await isShown(labPage, 'promo-laboratorio-clear'), false);
  });
});
