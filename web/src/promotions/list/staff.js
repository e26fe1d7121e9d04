// The promotion management list ("Promos"): the card grid, the selection
// (check boxes, taps, lasso, select all), drag sorting alone or in groups,
// the batch toolbar, saving the order, and deleting one or all.
//
// One selection model: `selected` (ids as text) decides; the drag library's
// own multi-selection is pushed from it after every change, and only the
// library's taps (events that carry the user's event) flow back. Deselects
// the library fires by itself (on destroy, when a drag of an unselected card
// starts) are ignored and undone after the drag.
import Sortable, { MultiDrag } from 'sortablejs';
import { apiPostJson, apiPostMultipart, noAnswer, refusalText } from '../../api/client.js';
import { emit, on, EDIT_PROMOTION, FEED_UPDATED, PROMOTIONS_CHANGED } from '../../bus.js';
import { showConfirm } from '../../dialogs/confirm.js';
import { openLightbox } from '../../dialogs/lightbox.js';
import { showToast } from '../../dialogs/toast.js';
import { fetchPromotions } from '../../feed/fetchPromotions.js';
import { refreshEmbedHealth } from '../embeds/index.js';
import { getActivePromos } from '../../feed/state.js';
import { isCurrentSession } from '../../state/session.js';
import { runAction } from '../../ui/action.js';
import { el } from '../../ui/el.js';
import { changeDetector } from '../../ui/latest.js';
import { bindLasso } from './lasso.js';
import { moveToBottom, moveToTop, moveUnder, orderData, reorderRecords, targetOptions } from './order.js';
import { pruneSelection, sameIds } from './selection.js';
import { buildManagementPanel, CARD_CONTROLS, createCardGrid, markCard } from './view.js';

export const TEXTS = Object.freeze({
  orderSaved: 'Orden actualizado exitosamente',
  orderRefused: 'Error al actualizar el orden',
  orderNetwork: 'Error de red al actualizar orden',
  deleteTitle: 'Eliminar Promoción',
  deleteText: '¿Borrar promoción y sus archivos definitivamente?',
  deleted: 'Eliminada',
  network: 'Error de red',
  deleteAllTitle: 'Eliminar Todas',
  deleteAllText: '¿Eliminar permanentemente TODAS las promociones de la base de datos? Esto no se puede deshacer.',
  connection: 'Error de conexión: ',
  movedUnder: (n) => `${n} promociones movidas debajo`,
  movedTop: (n) => `${n} promociones movidas al inicio`,
  movedBottom: (n) => `${n} promociones movidas al final`,
});

let pluginMounted = false;
function mountMultiDrag() {
  if (pluginMounted) return;
  Sortable.mount(new MultiDrag());
  pluginMounted = true;
}

function createManagementList(panel, { user, generation }) {
  const refs = buildManagementPanel(panel);
  const { list } = refs;
  const selected = new Set();
  const listChanged = changeDetector();
  let lastRecords = null;
  let shownRecords = [];
  let localOrder = null; // ids as last shown by a reorder of ours, until the server's list catches up
  let dragging = false;
  let pending = false;
  let sortable = null;
  let targetsKey = '';
  const offs = [];

  const grid = createCardGrid(list, {
    // A card leaving the document leaves the library's selection too.
    beforeRemove: (card) => {
      if (sortable) Sortable.utils.deselect(card);
    },
  });

  const records = () => (localOrder ? reorderRecords(getActivePromos(), localOrder) : getActivePromos());
  const recordById = (id) => shownRecords.find((r) => String(r.id) === String(id));
  const hidden = () => !panel.isConnected || panel.classList.contains('hidden');

  // --- selection -----------------------------------------------------------

  function syncCard(card, on) {
    markCard(card, on);
    if (!sortable) return;
    if (on) Sortable.utils.select(card);
    else Sortable.utils.deselect(card);
  }

  function applySelection() {
    for (const card of grid.cards()) syncCard(card, selected.has(card.dataset.id));
    updateBatchToolbar();
  }

  // The library puts back the check boxes it saw ticked when a press began,
  // after its own handlers ran: derive them again once it is done.
  function rederiveAfterLibrary() {
    queueMicrotask(() => {
      for (const card of grid.cards()) markCard(card, selected.has(card.dataset.id));
    });
  }

  // Replaces the selection with `next`, marking only the cards that change.
  function setSelection(next, { full = true } = {}) {
    for (const id of [...selected]) {
      if (!next.has(id)) {
        selected.delete(id);
        const card = grid.cardFor(id);
        if (card) syncCard(card, false);
      }
    }
    for (const id of next) {
      if (!selected.has(id)) {
        selected.add(id);
        const card = grid.cardFor(id);
        if (card) syncCard(card, true);
      }
    }
    updateBatchToolbar({ full });
  }

  function updateBatchToolbar({ full = true } = {}) {
    refs.toolbar.classList.toggle('hidden', selected.size === 0);
    refs.count.textContent = String(selected.size);
    if (!full || selected.size === 0) return;
    const options = targetOptions(shownRecords, selected);
    const key = options.map((o) => `${o.value}\u0000${o.label}`).join('\u0001');
    if (key !== targetsKey) {
      targetsKey = key;
      const chosen = refs.targetSelect.value;
      refs.targetSelect.replaceChildren(...options.map((o) => el('option', { value: o.value }, o.label)));
      if (options.some((o) => o.value === chosen)) refs.targetSelect.value = chosen;
    }
    refs.moveUnder.disabled = options.length === 0;
  }

  // --- drawing -------------------------------------------------------------

  function renderManagementList() {
    if (dragging || hidden()) {
      pending = true;
      return;
    }
    pending = false;
    const current = records();
    const ids = current.map((r) => String(r.id));
    const pruned = pruneSelection(selected, ids);
    if (current === lastRecords || !listChanged(current)) {
      lastRecords = current;
      if (pruned) applySelection();
      return;
    }
    lastRecords = current;
    shownRecords = current;
    grid.renderPromoCards(current);
    refs.placeholder.classList.toggle('hidden', current.length > 0);
    applySelection();
  }

  // --- saving the order ------------------------------------------------------

  let saving = null;
  let queued = null;

  function finishSave(result) {
    if (!isCurrentSession(generation)) return;
    if (result.ok) {
      showToast(TEXTS.orderSaved, 'success');
      return;
    }
    showToast(noAnswer(result) ? TEXTS.orderNetwork : TEXTS.orderRefused, 'error');
    // What the server holds wins: show it again, keep only the ids it has.
    localOrder = null;
    fetchPromotions();
  }

  function sendOrder() {
    const ids = grid.shownIds();
    const data = orderData(ids);
    if (data.length === 0) return Promise.resolve(null);
    localOrder = ids;
    const run = apiPostMultipart('update_order.php', { order_data: JSON.stringify(data) }).then((result) => {
      finishSave(result);
      return result;
    });
    saving = run.then((result) => {
      saving = null;
      if (queued) {
        const next = queued;
        queued = null;
        // A refused order is not followed by one built on it.
        if (result.ok) sendOrder().then(next.resolve);
        else next.resolve(result);
      }
    });
    return run;
  }

  // Saves the order the cards show now. Saves go one at a time, so the
  // stored order is always the last one shown; a save asked for while one
  // runs is sent after it, with the order shown by then.
  function savePromosOrder() {
    if (!saving) return sendOrder();
    if (!queued) {
      let resolve;
      const promise = new Promise((r) => {
        resolve = r;
      });
      queued = { promise, resolve };
    }
    return queued.promise;
  }

  async function batchMove(nextIds, toast) {
    if (!nextIds) return;
    const moved = [...selected].filter((id) => nextIds.includes(id)).length;
    localOrder = nextIds;
    renderManagementList();
    const result = await savePromosOrder();
    if (result && result.ok && isCurrentSession(generation)) showToast(toast(moved), 'success');
  }

  // --- deleting --------------------------------------------------------------

  function deletePromo(id, button) {
    showConfirm(TEXTS.deleteTitle, TEXTS.deleteText, async () => {
      const r = await runAction(button, () => apiPostMultipart('delete_promocion.php', { id }), {
        success: TEXTS.deleted,
        refused: 'No se pudo eliminar la promoción.',
        network: TEXTS.network,
      });
      if (r?.ok) fetchPromotions();
    });
  }

  function deleteAll() {
    showConfirm(TEXTS.deleteAllTitle, TEXTS.deleteAllText, async () => {
      const button = refs.deleteAllBtn;
      if (button.disabled) return;
      button.disabled = true;
      try {
        const r = await apiPostJson('delete_all_promociones.php', { userId: user.id, requester_id: user.id });
        if (!isCurrentSession(generation)) return;
        if (r.ok) {
          showToast(r.message || 'Promociones eliminadas', 'success');
          fetchPromotions();
        } else if (noAnswer(r)) {
          showToast(`${TEXTS.connection}${r.message}`, 'error');
        } else {
          showToast(refusalText(r, 'No se pudieron eliminar las promociones.'), 'error');
        }
      } finally {
        button.disabled = false;
      }
    });
  }

  // --- events ----------------------------------------------------------------

  refs.createBtn.addEventListener('click', () => emit(EDIT_PROMOTION, { id: null }));
  refs.deleteAllBtn.addEventListener('click', deleteAll);
  refs.moveUnder.addEventListener('click', () => {
    batchMove(moveUnder(grid.shownIds(), selected, refs.targetSelect.value), TEXTS.movedUnder);
  });
  refs.moveTop.addEventListener('click', () => batchMove(moveToTop(grid.shownIds(), selected), TEXTS.movedTop));
  refs.moveBottom.addEventListener('click', () => batchMove(moveToBottom(grid.shownIds(), selected), TEXTS.movedBottom));
  refs.selectAll.addEventListener('click', () => setSelection(new Set(grid.shownIds())));
  refs.deselectAll.addEventListener('click', () => setSelection(new Set()));

  list.addEventListener('change', (event) => {
    const box = event.target;
    if (!(box instanceof HTMLInputElement) || !box.classList.contains('promo-batch-check')) return;
    const id = box.closest('.promo-card')?.dataset.id;
    if (!id) return;
    const next = new Set(selected);
    if (box.checked) next.add(id);
    else next.delete(id);
    setSelection(next);
  });
  list.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const edit = target.closest('.btn-edit');
    if (edit) {
      const id = edit.dataset.id;
      emit(EDIT_PROMOTION, { id, promo: recordById(id) });
      return;
    }
    const del = target.closest('.btn-delete');
    if (del) {
      deletePromo(del.dataset.id, del);
      return;
    }
    const img = target.closest('.img-zoom');
    if (img) openLightbox(img.dataset.full || img.currentSrc || img.src);
  });

  const lasso = bindLasso({
    panel,
    box: refs.lassoBox,
    // A press on a picture is the card's drag, or a click for the viewer.
    controls: `${CARD_CONTROLS}, .img-zoom, #promos-batch-toolbar`,
    cards: () => grid.cards(),
    isSelected: (id) => selected.has(id),
    selection: () => selected,
    dragOnCards: () => sortable !== null,
    clear: () => setSelection(new Set()),
    apply: (next, { final }) => {
      if (final) updateBatchToolbar();
      else if (!sameIds(next, selected)) setSelection(next, { full: false });
    },
  });

  // --- drag sorting ----------------------------------------------------------

  function endDrag() {
    list.classList.remove('promos-is-dragging');
    for (const badge of list.querySelectorAll('.active-drag-count-badge')) badge.remove();
  }

  try {
    mountMultiDrag();
    sortable = new Sortable(list, {
      draggable: '.promo-card',
      animation: 180,
      ghostClass: 'sortable-ghost',
      selectedClass: 'sortable-selected',
      multiDrag: true,
      // Without it a release anywhere (a toolbar button too) first empties
      // the library's selection.
      avoidImplicitDeselect: true,
      fallbackTolerance: 3,
      forceFallback: false,
      scroll: true,
      scrollSensitivity: 80,
      scrollSpeed: 20,
      bubbleScroll: true,
      filter: CARD_CONTROLS,
      preventOnFilter: false,
      onStart(evt) {
        dragging = true;
        lasso.end();
        const id = evt.item.dataset.id;
        if (selected.has(id) && selected.size > 1) {
          list.classList.add('promos-is-dragging');
          evt.item.appendChild(
            el(
              'div',
              {
                class:
                  'active-drag-count-badge absolute top-2 right-2 z-30 flex items-center gap-1 pl-1 pr-2 py-1 rounded-full bg-emerald-600 text-white text-[10px] font-bold shadow-lg pointer-events-none',
              },
              el(
                'span',
                { class: 'flex items-center justify-center w-5 h-5 rounded-full bg-white text-emerald-700' },
                String(selected.size)
              ),
              'Moviendo grupo'
            )
          );
        }
      },
      onEnd() {
        endDrag();
        dragging = false;
        localOrder = grid.shownIds();
        savePromosOrder();
        // The library may have dropped its selection when the drag began.
        applySelection();
        rederiveAfterLibrary();
        if (pending) renderManagementList();
      },
      onSelect(evt) {
        if (!evt.originalEvent) return;
        const id = evt.item.dataset.id;
        if (!selected.has(id)) setSelection(new Set([...selected, id]));
        else markCard(evt.item, true);
        rederiveAfterLibrary();
      },
      onDeselect(evt) {
        if (!evt.originalEvent) return;
        const id = evt.item.dataset.id;
        const next = new Set(selected);
        next.delete(id);
        setSelection(next);
        rederiveAfterLibrary();
      },
    });
  } catch (err) {
    // Without the drag library the check boxes, lasso and toolbar still work.
    console.error('Ordenamiento por arrastre no disponible:', err);
    sortable = null;
  }

  // The editor fetches the list itself after its own saves: a second fetch
  // would only race the first.
  offs.push(
    on(PROMOTIONS_CHANGED, ({ reason } = {}) => {
      if (reason !== 'saved') fetchPromotions();
    })
  );

  return {
    renderManagementList,
    // A promotions answer was processed: the server's order is current once
    // no save of ours is still on its way.
    onFeedAnswer() {
      if (!saving && !queued) localOrder = null;
      renderManagementList();
    },
    savePromosOrder,
    updateBatchToolbar,
    selection: () => new Set(selected),
    stop() {
      for (const off of offs) off();
      lasso.unbind();
      endDrag();
      try {
        sortable?.destroy();
      } catch {
        // already gone
      }
      sortable = null;
      refs.lassoBox.classList.add('hidden');
      panel.replaceChildren();
    },
  };
}

let current = null;

/** Redraws the list of the session in course from the feed's records (nothing without one). */
export function renderManagementList() {
  current?.renderManagementList();
}

// The staff part (plugin/registry.js): the list is built at each login and
// redrawn after every promotions answer the feed applies.
export default {
  feature: 'promotions-list',
  panel(panel, session) {
    const list = createManagementList(panel, session);
    current = list;
    // The workstations' reports change apart from the list: read again
    // with every list answer and whenever the tab is opened.
    const off = on(FEED_UPDATED, () => {
      list.onFeedAnswer();
      refreshEmbedHealth();
    });
    list.renderManagementList();
    refreshEmbedHealth();
    return {
      load: () => {
        list.renderManagementList();
        refreshEmbedHealth();
      },
      stop() {
        off();
        if (current === list) current = null;
        list.stop();
      },
    };
  },
};
