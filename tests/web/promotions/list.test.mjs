// The management list in Chromium against the real orbia-server: batch
// moves, a group drag with the mouse, the lasso, the selection through a
// feed refresh, saves one at a time, deleting, and markup in server data.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../lib/browser.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { png, promotions } from '../feed/api.mjs';
import { toastLog } from '../session/page.mjs';
import {
  box,
  card,
  check,
  dragCard,
  listState,
  openList,
  refreshTo,
  seed,
  serverTitles,
  staffUrl,
  startProxy,
  toastsSince,
  waitForToasts,
} from './list-page.mjs';

let srv;
let site;
let browser;
let url;
let proxy;

before(async () => {
  srv = await startServer({ realtime: true });
  // The page reaches the API through a proxy that can hold requests back.
  proxy = await startProxy(new URL(srv.apiBase).origin);
  site = await serveStatic(
    await buildPage({
      apiBase: `${proxy.origin}${new URL(srv.apiBase).pathname}`,
      realtimeUrl: srv.realtimeUrl,
      entry: 'tests/web/promotions/list-entry.js',
    })
  );
  browser = await launchBrowser();
  url = staffUrl(site, srv.moderator, 'moderador');
});

after(async () => {
  await browser?.close();
  await site?.close();
  await proxy?.close();
  await srv?.close();
});

const FIVE = ['P1', 'P2', 'P3', 'P4', 'P5'];
const SAVED = 'Orden actualizado exitosamente';

describe('batch moves', () => {
  let page;
  before(async () => {
    await seed(srv, FIVE);
    page = await openList(browser, url);
  });
  after(() => page?.context().close());

  const cases = [
    {
      what: '2 and 4 under 5',
      select: ['P2', 'P4'],
      button: '#btn-batch-move-under',
      target: 'P5',
      want: ['P1', 'P3', 'P5', 'P2', 'P4'],
      toast: '2 promociones movidas debajo',
    },
    {
      what: '4 and 2 under 1',
      select: ['P4', 'P2'],
      button: '#btn-batch-move-under',
      target: 'P1',
      want: ['P1', 'P2', 'P4', 'P3', 'P5'],
      toast: '2 promociones movidas debajo',
    },
    {
      what: '3 and 5 to the top',
      select: ['P5', 'P3'],
      button: '#btn-batch-move-top',
      want: ['P3', 'P5', 'P1', 'P2', 'P4'],
      toast: '2 promociones movidas al inicio',
    },
    {
      what: '1 and 4 to the end',
      select: ['P1', 'P4'],
      button: '#btn-batch-move-bottom',
      want: ['P2', 'P3', 'P5', 'P1', 'P4'],
      toast: '2 promociones movidas al final',
    },
    {
      what: '2 and 4 chosen by tapping the cards, to the top (the release on the button keeps them)',
      tap: ['P2', 'P4'],
      select: ['P2', 'P4'],
      button: '#btn-batch-move-top',
      want: ['P2', 'P4', 'P1', 'P3', 'P5'],
      toast: '2 promociones movidas al inicio',
    },
    {
      what: 'a selected promotion deleted meanwhile: refused, list and selection follow the server',
      select: ['P2', 'P4'],
      deleteMeanwhile: 'P4',
      button: '#btn-batch-move-top',
      want: ['P1', 'P2', 'P3', 'P5'],
      selectedAfter: ['P2'],
      error: 'Error al actualizar el orden',
    },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const records = await seed(srv, FIVE);
      await refreshTo(page, FIVE);
      if (!(await page.isHidden('#promos-batch-toolbar'))) await page.click('#btn-batch-deselect-all');
      if (c.tap) {
        for (const t of c.tap) await page.click(`${card(t)} .promo-card-title`);
      } else {
        await check(page, c.select);
      }
      const state = await listState(page);
      assert.deepEqual(
        state.checked,
        FIVE.filter((t) => c.select.includes(t))
      );
      assert.deepEqual(state.marked, state.checked);
      assert.equal(state.toolbar, String(c.select.length));
      if (c.target) {
        const id = String(records.find((r) => r.titulo === c.target).id);
        await page.selectOption('#batch-move-target-select', id);
      }
      if (c.deleteMeanwhile) await promotions(srv).remove(records.find((r) => r.titulo === c.deleteMeanwhile).id);
      const from = (await toastLog(page)).length;
      await page.click(c.button);
      if (c.error) {
        await waitForToasts(page, from, [c.error]);
        await waitUntil(async () => JSON.stringify((await listState(page)).titles) === JSON.stringify(c.want), {
          what: 'the server order shown again',
        });
        const after = await listState(page);
        assert.deepEqual(after.checked, c.selectedAfter);
        assert.deepEqual(after.marked, c.selectedAfter);
        assert.equal(after.toolbar, String(c.selectedAfter.length));
        await new Promise((r) => setTimeout(r, 300));
        assert.ok(!(await toastsSince(page, from)).some((t) => t.startsWith('2 promociones')), 'no move toast after a refusal');
      } else {
        const seen = await waitForToasts(page, from, [SAVED, c.toast]);
        assert.ok(seen.indexOf(SAVED) < seen.indexOf(c.toast), `the move toast follows the save: ${seen}`);
        const after = await listState(page);
        assert.deepEqual(after.titles, c.want);
        assert.deepEqual(
          after.checked,
          c.want.filter((t) => c.select.includes(t)),
          'the selection stays'
        );
      }
      assert.deepEqual(await serverTitles(srv), c.want);
    });
  }

  it('with every card selected the target list is empty and "Mover aquí" is disabled', async () => {
    await seed(srv, FIVE);
    await refreshTo(page, FIVE);
    await page.click(`${card('P1')} .promo-batch-check`);
    assert.equal(await page.locator('#batch-move-target-select option').count(), 4);
    await page.click('#btn-batch-select-all');
    assert.deepEqual((await listState(page)).checked, FIVE);
    assert.equal(await page.locator('#batch-move-target-select option').count(), 0);
    assert.ok(await page.isDisabled('#btn-batch-move-under'));
    await page.click('#btn-batch-deselect-all');
    const state = await listState(page);
    assert.deepEqual([state.checked, state.marked, state.toolbar], [[], [], null]);
  });
});

describe('dragging', () => {
  const SIX = ['P1', 'P2', 'P3', 'P4', 'P5', 'P6'];

  it('a selected card drags the whole selection with the mouse; nothing changes after the drop', async () => {
    await seed(srv, SIX);
    const page = await openList(browser, url);
    await refreshTo(page, SIX);
    await check(page, ['P2', 'P3']);
    const from = (await toastLog(page)).length;
    let during;
    await dragCard(page, 'P2', 'P6', {
      hold: async () => {
        during = await page.evaluate(() => ({
          dragging: document.getElementById('promos-list').classList.contains('promos-is-dragging'),
          badge: document.querySelector('.active-drag-count-badge')?.textContent ?? null,
        }));
        await page.screenshot({
          path: process.env.ORBIA_SCREENSHOT_DIR ? `${process.env.ORBIA_SCREENSHOT_DIR}/group-drag.png` : undefined,
        });
      },
    });
    assert.deepEqual(during, { dragging: true, badge: '2Moviendo grupo' });
    await waitForToasts(page, from, [SAVED]);
    const want = ['P1', 'P4', 'P5', 'P6', 'P2', 'P3'];
    assert.deepEqual((await listState(page)).titles, want);
    assert.deepEqual(await serverTitles(srv), want);
    // The release went to the drag: moving over other cards afterwards,
    // with no button held, neither draws a lasso nor changes the selection.
    const p1 = await box(page, 'P1');
    const p5 = await box(page, 'P5');
    await page.mouse.move(p1.x - 6, p1.y + 10);
    await page.mouse.move(p5.x + p5.width - 5, p5.y + p5.height - 5, { steps: 8 });
    const state = await listState(page);
    assert.deepEqual([state.checked, state.marked, state.toolbar, state.lassoShown], [['P2', 'P3'], ['P2', 'P3'], '2', false]);
    await page.context().close();
  });

  it('an unselected card moves alone and the selection stays', async () => {
    await seed(srv, SIX);
    const page = await openList(browser, url);
    await refreshTo(page, SIX);
    await check(page, ['P1', 'P2']);
    const from = (await toastLog(page)).length;
    await dragCard(page, 'P5', 'P6', {
      hold: async () => {
        assert.equal(await page.locator('.active-drag-count-badge').count(), 0, 'no group badge for an unselected card');
      },
    });
    await waitForToasts(page, from, [SAVED]);
    const want = ['P1', 'P2', 'P3', 'P4', 'P6', 'P5'];
    assert.deepEqual(await serverTitles(srv), want);
    const state = await listState(page);
    assert.deepEqual([state.titles, state.checked, state.marked], [want, ['P1', 'P2'], ['P1', 'P2']]);
    await page.context().close();
  });
});

describe('dragging by the picture', () => {
  it("a press on a card's picture drags the card; a click on it still opens the viewer", async () => {
    const api = promotions(srv);
    await api.removeAll();
    for (const titulo of ['P1', 'P2', 'P3']) await api.create({ titulo }, png('#10b981', '160x120'));
    const page = await openList(browser, url);
    await refreshTo(page, ['P1', 'P2', 'P3']);
    const picture = page.locator(`${card('P1')} .img-zoom`);
    await picture.waitFor();
    const from = (await toastLog(page)).length;
    const p = await picture.boundingBox();
    const target = await box(page, 'P3');
    await page.mouse.move(p.x + p.width / 2, p.y + p.height / 2);
    await page.mouse.down();
    await page.mouse.move(p.x + p.width / 2, p.y + p.height / 2 + 8, { steps: 2 });
    await page.mouse.move(target.x + target.width / 2, target.y + target.height - 10, { steps: 12 });
    await page.mouse.up();
    await waitForToasts(page, from, [SAVED]);
    assert.deepEqual(await serverTitles(srv), ['P2', 'P3', 'P1']);
    assert.equal(await page.isVisible('#lightbox-modal'), false, 'a drag opens no viewer');

    await page.locator(`${card('P2')} .img-zoom`).click();
    await page.waitForSelector('#lightbox-modal:not(.hidden)');
    await page.context().close();
  });
});

describe('lasso', () => {
  const SIX = ['P1', 'P2', 'P3', 'P4', 'P5', 'P6'];
  let page;
  before(async () => {
    await seed(srv, SIX);
    page = await openList(browser, url);
    await refreshTo(page, SIX);
  });
  after(() => page?.context().close());

  // Free panel space left of the first column, at the height of `title`.
  async function freeLeftOf(title, dy = 10) {
    const b = await box(page, title);
    const panel = await page.locator('#panel-management').boundingBox();
    assert.ok(b.x - panel.x >= 8, 'room left of the cards');
    return { x: panel.x + 3, y: b.y + dy, card: b };
  }

  async function lasso(from, to, { shift = false } = {}) {
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 4 });
    const shown = (await listState(page)).lassoShown;
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
    return shown;
  }

  async function startWith(titles) {
    if (!(await page.isHidden('#promos-batch-toolbar'))) await page.click('#btn-batch-deselect-all');
    await check(page, titles);
  }

  const cases = [
    {
      what: 'within 6 px it selects nothing and a press on free space has cleared the selection',
      before: ['P1'],
      draw: async () => {
        const a = await freeLeftOf('P3');
        return [a, { x: a.x + 5, y: a.y + 6 }];
      },
      shown: false,
      want: [],
    },
    {
      what: 'over the second row replaces the selection',
      before: ['P1'],
      draw: async () => {
        const a = await freeLeftOf('P3');
        const b = await box(page, 'P4');
        return [a, { x: b.x + 20, y: a.y + 10 }];
      },
      shown: true,
      want: ['P3', 'P4'],
    },
    {
      what: 'with Shift adds to the selection',
      before: ['P1'],
      shift: true,
      draw: async () => {
        const a = await freeLeftOf('P3');
        const b = await box(page, 'P4');
        return [a, { x: b.x + 20, y: a.y + 10 }];
      },
      shown: true,
      want: ['P1', 'P3', 'P4'],
    },
    {
      what: 'ending exactly on a card’s left edge selects it',
      before: [],
      draw: async () => {
        const a = await freeLeftOf('P5');
        return [a, { x: a.card.x, y: a.y + 20 }];
      },
      shown: true,
      want: ['P5'],
    },
    {
      what: 'ending one pixel before a card’s left edge selects nothing',
      before: [],
      draw: async () => {
        const a = await freeLeftOf('P5');
        return [a, { x: a.card.x - 1, y: a.y + 20 }];
      },
      shown: true,
      want: [],
    },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      await startWith(c.before);
      const [from, to] = await c.draw();
      const shown = await lasso(from, to, { shift: c.shift });
      assert.equal(shown, c.shown, 'lasso box while drawing');
      const state = await listState(page);
      assert.deepEqual(state.checked, c.want);
      assert.deepEqual(state.marked, c.want);
      assert.equal(state.toolbar, c.want.length ? String(c.want.length) : null);
      assert.equal(state.lassoShown, false, 'the box goes with the release');
    });
  }

  it('a press on a selected card starts no lasso', async () => {
    await startWith(['P3']);
    const b = await box(page, 'P3');
    await page.mouse.move(b.x + b.width * 0.8, b.y + 18);
    await page.mouse.down();
    await page.mouse.up();
    // That was a tap: the drag library's own toggle, reflected everywhere.
    const state = await listState(page);
    assert.deepEqual([state.checked, state.marked, state.toolbar], [[], [], null]);
  });
});

describe('refresh and saves', () => {
  it('the selection survives a 10-minute refresh that changes the list, and still drags as a group', async () => {
    const SIX = ['P1', 'P2', 'P3', 'P4', 'P5', 'P6'];
    await seed(srv, SIX);
    const page = await openList(browser, url, { clock: true });
    await refreshTo(page, SIX);
    await check(page, ['P2', 'P3']);
    await promotions(srv).create({ titulo: 'P7' });
    await page.clock.runFor(600000);
    await waitUntil(async () => (await listState(page)).titles.length === 7, { what: 'the refresh with P7' });
    let state = await listState(page);
    assert.deepEqual([state.checked, state.marked, state.toolbar], [['P2', 'P3'], ['P2', 'P3'], '2']);
    const from = (await toastLog(page)).length;
    await dragCard(page, 'P3', 'P6');
    await waitForToasts(page, from, [SAVED]);
    state = await listState(page);
    const shown = state.titles;
    assert.deepEqual(await serverTitles(srv), shown);
    const at = shown.indexOf('P2');
    assert.deepEqual(shown.slice(at, at + 2), ['P2', 'P3'], `moved as a group: ${shown}`);
    assert.ok(at > 1, `the group went down: ${shown}`);
    assert.deepEqual(state.checked, ['P2', 'P3']);
    await page.context().close();
  });

  it('a delayed first save is followed, not overtaken: the stored order is the one shown last', async () => {
    await seed(srv, FIVE);
    const page = await openList(browser, url);
    await refreshTo(page, FIVE);
    // The first save is held back 1.5 s on its way; later ones are not.
    let saves = 0;
    proxy.delayFor = (path) => (path.endsWith('/update_order.php') && (saves += 1) === 1 ? 1500 : 0);
    proxy.log.length = 0;
    const log = () => proxy.log.filter((l) => l.endsWith('/update_order.php')).map((l) => l.split(' ')[0]);
    const from = (await toastLog(page)).length;
    // Both moves at once, as quick hands would, well within the held save.
    await page.evaluate(() => {
      const tick = (title) =>
        [...document.querySelectorAll('#promos-list .promo-card')]
          .find((c) => c.querySelector('.promo-card-title').textContent === title)
          .querySelector('.promo-batch-check')
          .click();
      tick('P1');
      document.getElementById('btn-batch-move-bottom').click();
      document.getElementById('btn-batch-deselect-all').click();
      tick('P2');
      document.getElementById('btn-batch-move-bottom').click();
    });
    const want = ['P3', 'P4', 'P5', 'P1', 'P2'];
    assert.deepEqual((await listState(page)).titles, want);
    await waitUntil(() => log().length === 4, { timeoutMs: 10000, what: 'two saves' });
    proxy.delayFor = () => 0;
    assert.deepEqual(log(), ['arrived', 'answered', 'arrived', 'answered'], 'the second save left after the first was answered');
    const moved = '1 promociones movidas al final';
    await waitUntil(async () => (await toastsSince(page, from)).filter((t) => t === moved).length === 2, {
      timeoutMs: 10000,
      what: 'a move toast per save',
    });
    assert.deepEqual(
      (await toastsSince(page, from)).filter((t) => t !== moved),
      [SAVED, SAVED]
    );
    assert.deepEqual(await serverTitles(srv), want);
    assert.deepEqual((await listState(page)).titles, want);
    await page.context().close();
  });
});

describe('cards', () => {
  it('show markup of titles and messages without running it, other server values as text, and small lazy previews', async () => {
    const api = promotions(srv);
    await api.removeAll();
    const lab = await srv.call('laboratorios.php', {
      token: srv.admin.token,
      query: { action: 'create' },
      form: { nombre: '<b onmouseover="window.__xss=3">Lab</b>', created_by: srv.admin.id },
    });
    assert.equal(lab.body.success, true, lab.text);
    const withImage = await api.create(
      {
        titulo: '<img src=x onerror="window.__xss=1"><em>Oferta</em>',
        mensaje: '<script>window.__xss=2</script>Texto <b>fuerte</b>',
        laboratorio_id: String(lab.body.id),
        fecha_inicio: '2026-01-01',
        fijada: '1',
      },
      png('#10b981', '800x600')
    );
    assert.ok(withImage.imagen_miniatura, 'the server made a small copy');
    const page = await openList(browser, url);
    await refreshTo(page, ['Oferta']);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    const c = page.locator('#promos-list .promo-card').first();
    assert.equal(await c.locator('.promo-card-title em').textContent(), 'Oferta');
    assert.equal(await c.locator('[onerror], script').count(), 0);
    assert.equal(await c.locator('.promo-card-msg b').textContent(), 'fuerte');
    const badges = await c.locator('span.rounded-full').allTextContents();
    assert.deepEqual(badges, ['Fijada', `Autor: ${srv.admin.username}`, 'Lab: <b onmouseover="window.__xss=3">Lab</b>', '2026-01-01 al -']);
    const img = await c.locator('img.img-zoom').evaluate((i) => ({
      src: i.getAttribute('src'),
      full: i.dataset.full,
      loading: i.loading,
      decoding: i.decoding,
    }));
    assert.deepEqual(img, {
      src: `${proxy.origin}/orbia/${withImage.imagen_miniatura}`,
      full: `${proxy.origin}/orbia/${withImage.imagen_webp}`,
      loading: 'lazy',
      decoding: 'async',
    });
    await page.context().close();
  });

  it('a list longer than the window shows at once, every card complete soon after; a card selected before it is complete shows its tick', async () => {
    const titles = Array.from({ length: 9 }, (_, i) => `L${i + 1}`);
    await seed(srv, []);
    // A short window: only the first few cards are built in full at once.
    const page = await openList(browser, url, { viewport: { width: 330, height: 300 } });
    await refreshTo(page, []);
    await seed(srv, titles, { mensaje: '<img src=x onerror="window.__xss=4">Precio <b>bajo</b>' });
    // Right after the draw that brings the cards in (before any later task),
    // note the cards still empty and select every card.
    const atDraw = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const list = document.getElementById('promos-list');
          const seen = new MutationObserver(() => {
            const cards = [...list.querySelectorAll('.promo-card')];
            if (cards.length < 9) return;
            seen.disconnect();
            const empty = cards.filter((c) => !c.querySelector('.promo-card-title')).length;
            document.getElementById('btn-batch-select-all').click();
            resolve({ cards: cards.length, empty, count: document.getElementById('batch-selected-count').textContent });
          });
          seen.observe(list, { childList: true });
          window.orbiaTest.fetchPromotions();
        })
    );
    assert.equal(atDraw.cards, 9);
    assert.ok(atDraw.empty > 0 && atDraw.empty < 9, `some cards came after the draw: ${atDraw.empty}`);
    assert.equal(atDraw.count, '9', 'every card, complete or not, is in the selection');
    await waitUntil(async () => (await page.locator('#promos-list .promo-card-title').count()) === 9, {
      timeoutMs: 10000,
      what: 'every card complete',
    });
    const state = await listState(page);
    assert.deepEqual(state.titles, titles);
    assert.deepEqual(state.checked, titles, 'cards completed after the selection show their tick');
    assert.deepEqual(state.marked, titles);
    assert.deepEqual(
      await page.locator('#promos-list .promo-card-msg b').allTextContents(),
      titles.map(() => 'bajo')
    );
    assert.equal(await page.locator('#promos-list [onerror]').count(), 0);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    await page.context().close();
  });

  it('"Editar" and "Crear Nueva Promoción" ask for the editor; an empty list shows the placeholder', async () => {
    const [p1] = await seed(srv, ['Uno']);
    const page = await openList(browser, url);
    await refreshTo(page, ['Uno']);
    await page.click(`${card('Uno')} .btn-edit`);
    // The editor answers by opening over the list; closed, the list is back.
    await page.waitForSelector('#promo-modal:not(.hidden)');
    await page.click('#promo-cancel-btn');
    await page.waitForSelector('#promo-modal.hidden', { state: 'attached' });
    await page.click('#btn-show-promo-form');
    assert.deepEqual(await page.evaluate(() => window.__edits), [
      { id: String(p1.id), title: 'Uno' },
      { id: null, title: null },
    ]);
    await page.waitForSelector('#promo-modal:not(.hidden)');
    assert.equal(await page.inputValue('#promo-id'), '', 'a new promotion opens an empty form');
    await promotions(srv).removeAll();
    await refreshTo(page, []);
    assert.ok(await page.isVisible('text=Sin promociones activas.'));
    await page.context().close();
  });
});

describe('deleting', () => {
  it('one: cancel sends nothing, confirm deletes and the list follows', async () => {
    await seed(srv, ['A', 'B', 'C']);
    const page = await openList(browser, url);
    await refreshTo(page, ['A', 'B', 'C']);
    await page.click(`${card('B')} .btn-delete`);
    assert.equal(await page.textContent('#confirm-title'), 'Eliminar Promoción');
    await page.click('#confirm-cancel-btn');
    assert.deepEqual(await serverTitles(srv), ['A', 'B', 'C']);
    const from = (await toastLog(page)).length;
    await page.click(`${card('B')} .btn-delete`);
    await page.click('#confirm-ok-btn');
    await waitForToasts(page, from, ['Eliminada']);
    await waitUntil(async () => (await listState(page)).titles.length === 2, { what: 'B gone' });
    assert.deepEqual((await listState(page)).titles, ['A', 'C']);
    assert.deepEqual(await serverTitles(srv), ['A', 'C']);
    // Deleted meanwhile elsewhere: the server's refusal is shown.
    const records = await promotions(srv).list();
    await promotions(srv).remove(records[0].id);
    const from2 = (await toastLog(page)).length;
    await page.click(`${card('A')} .btn-delete`);
    await page.click('#confirm-ok-btn');
    await waitUntil(async () => (await toastsSince(page, from2)).length > 0, { what: 'a toast' });
    assert.ok(!(await toastsSince(page, from2)).includes('Eliminada'));
    await page.context().close();
  });

  it('all: confirm shows the server message and the placeholder', async () => {
    await seed(srv, ['A', 'B']);
    const page = await openList(browser, url);
    await refreshTo(page, ['A', 'B']);
    await page.click('#btn-delete-all-promos');
    assert.equal(await page.textContent('#confirm-title'), 'Eliminar Todas');
    const from = (await toastLog(page)).length;
    await page.click('#confirm-ok-btn');
    await waitForToasts(page, from, ['Se eliminaron 2 promociones.']);
    await waitUntil(() => page.isVisible('text=Sin promociones activas.'), { what: 'placeholder' });
    assert.deepEqual(await serverTitles(srv), []);
    await page.context().close();
  });
});
