// The management panel's markup: built once into `panel-management`, then
// the cards are kept in step with the records by `renderPromoCards`, which
// reuses the card of every record that did not change, so a redraw touches
// only what differs. Server values enter as text, except a promotion's title
// and message, which are markup and pass through the sanitiser.
import { describeTarget } from '../../targets/logic.js';
import { targetChoices } from '../../targets/choices.js';
import { siteFileUrl } from '../../api/client.js';
import { el } from '../../ui/el.js';
import { parseExternalUrl } from '../../feed/externalUrl.js';
import { uploadedImageSource } from '../../feed/media.js';
import { sanitizedFragment } from '../../feed/sanitize.js';
import { cardEmbedNotice } from '../embeds/index.js';
import { cardExplainer } from '../explain/index.js';

const BTN = 'px-3 py-2 rounded-xl text-xs font-semibold transition-colors disabled:opacity-50 disabled:cursor-not-allowed';
const SMALL_BTN = 'px-2 py-1 rounded-lg text-[11px] font-semibold transition-colors disabled:opacity-50 disabled:cursor-not-allowed';

// Classes of a card's selected marking, and those it replaces.
const SELECTED_CLASSES = ['sortable-selected', 'ring-2', 'ring-emerald-500', 'bg-emerald-50', 'dark:bg-emerald-950'];
const UNSELECTED_CLASSES = ['bg-white', 'dark:bg-neutral-900'];

// Card controls: a press on one neither starts a drag nor a lasso.
// A card's controls: a press on them is theirs, never the start of a drag.
// The picture is not one: pressed and moved it drags its card like the rest
// of it; only a click on it opens the viewer.
export const CARD_CONTROLS = '.promo-batch-check, .btn-edit, .btn-delete, button, input, select, textarea, a, label, .schedule-explainer';

export function buildManagementPanel(panel) {
  const createBtn = el(
    'button',
    { id: 'btn-show-promo-form', type: 'button', class: `${BTN} flex-1 bg-emerald-600 hover:bg-emerald-700 text-white` },
    'Crear Nueva Promoción'
  );
  const deleteAllBtn = el(
    'button',
    {
      id: 'btn-delete-all-promos',
      type: 'button',
      class: `${BTN} bg-red-50 hover:bg-red-100 text-red-600 dark:bg-red-950/40 dark:hover:bg-red-900/50 dark:text-red-400`,
    },
    'Eliminar Todas las Promociones'
  );

  const count = el(
    'span',
    {
      id: 'batch-selected-count',
      class: 'inline-flex items-center justify-center min-w-[1.5rem] h-6 px-1.5 rounded-full bg-emerald-600 text-white text-xs font-bold',
    },
    '0'
  );
  const targetSelect = el('select', {
    id: 'batch-move-target-select',
    class: 'flex-1 min-w-0 px-2 py-1 rounded-lg text-xs bg-white dark:bg-neutral-800 border border-neutral-200 dark:border-neutral-700',
  });
  const moveUnder = el(
    'button',
    { id: 'btn-batch-move-under', type: 'button', class: `${SMALL_BTN} bg-emerald-600 hover:bg-emerald-700 text-white` },
    'Mover aquí'
  );
  const moveTop = el(
    'button',
    {
      id: 'btn-batch-move-top',
      type: 'button',
      title: 'Mover al principio de la lista',
      class: `${SMALL_BTN} bg-neutral-100 hover:bg-neutral-200 dark:bg-neutral-800 dark:hover:bg-neutral-700`,
    },
    '⬆ Inicio'
  );
  const moveBottom = el(
    'button',
    {
      id: 'btn-batch-move-bottom',
      type: 'button',
      title: 'Mover al final de la lista',
      class: `${SMALL_BTN} bg-neutral-100 hover:bg-neutral-200 dark:bg-neutral-800 dark:hover:bg-neutral-700`,
    },
    '⬇ Final'
  );
  const selectAll = el(
    'button',
    {
      id: 'btn-batch-select-all',
      type: 'button',
      class: `${SMALL_BTN} bg-neutral-100 hover:bg-neutral-200 dark:bg-neutral-800 dark:hover:bg-neutral-700`,
    },
    'Seleccionar todas'
  );
  const deselectAll = el(
    'button',
    {
      id: 'btn-batch-deselect-all',
      type: 'button',
      class: `${SMALL_BTN} bg-red-50 hover:bg-red-100 text-red-600 dark:bg-red-950/40 dark:text-red-400`,
    },
    'Cancelar'
  );
  const toolbar = el(
    'div',
    {
      id: 'promos-batch-toolbar',
      class:
        'hidden sticky bottom-0 z-20 flex flex-col gap-2 p-3 rounded-2xl border border-emerald-200 dark:border-emerald-800 bg-emerald-50/95 dark:bg-neutral-900/95 shadow-lg',
    },
    el(
      'div',
      { class: 'flex items-center gap-2' },
      count,
      el('span', { class: 'text-xs font-bold text-emerald-700 dark:text-emerald-400' }, 'Promociones seleccionadas')
    ),
    el('p', { class: 'text-[11px] text-neutral-500 dark:text-neutral-400' }, 'Puedes arrastrarlas en grupo o moverlas con las opciones:'),
    el(
      'div',
      { class: 'flex items-center gap-2' },
      el('span', { class: 'text-[11px] font-medium whitespace-nowrap' }, 'Mover debajo de:'),
      targetSelect,
      moveUnder
    ),
    el('div', { class: 'flex flex-wrap gap-1.5' }, moveTop, moveBottom, selectAll, deselectAll)
  );

  const placeholder = el(
    'div',
    {
      class:
        'hidden p-6 text-center text-xs text-neutral-400 border-2 border-dashed border-neutral-200 dark:border-neutral-700 rounded-2xl',
    },
    'Sin promociones activas.'
  );
  const list = el('div', { id: 'promos-list', class: 'grid grid-cols-1 md:grid-cols-2 xl:grid-cols-3 items-start gap-3 pb-4' });

  // The toolbar floats at the panel's foot and takes room only after the
  // last card, so showing or hiding it never moves a card (nor the cards
  // under a lasso being drawn).
  panel.replaceChildren(el('div', { class: 'flex gap-2' }, createBtn, deleteAllBtn), placeholder, list, toolbar);

  let lassoBox = document.getElementById('lasso-selection-box');
  if (!lassoBox) {
    lassoBox = el('div', { id: 'lasso-selection-box', class: 'hidden fixed z-[45] rounded-sm' });
    document.body.appendChild(lassoBox);
  }
  return {
    panel,
    list,
    toolbar,
    count,
    targetSelect,
    moveUnder,
    moveTop,
    moveBottom,
    selectAll,
    deselectAll,
    createBtn,
    deleteAllBtn,
    placeholder,
    lassoBox,
  };
}

const given = (v) => v !== undefined && v !== null && v !== '';

// Markup from staff goes through the sanitiser; text without any markup
// character is the same as text and skips it.
function fillMarkup(node, value) {
  const text = given(value) ? String(value) : '';
  if (!/[<&]/.test(text)) node.append(text);
  else node.append(sanitizedFragment(text));
  return node;
}

// A draw builds in full only the cards a window can show at once; the others
// start as empty cards of their own (same class and id, so order, selection,
// drag and lasso see every card) and get their contents in short slices
// right after. A card is a score of elements and its markup goes through the
// sanitiser, so a long list would otherwise cost hundreds of milliseconds
// before anything shows.
const FILL_SLICE_MS = 8;
// The lowest card (no picture, one line of title) and the grid's columns at
// the page's width breakpoints (md, xl).
const MIN_CARD_PX = 150;

/** How many cards can stand in a window of this size, plus a row's margin. */
function cardsInView(width, height) {
  const columns = width >= 1280 ? 3 : width >= 768 ? 2 : 1;
  return columns * (Math.ceil(Math.max(height, 0) / MIN_CARD_PX) + 1);
}

function previewImage(src, full) {
  const img = el('img', {
    class: 'img-zoom w-full h-full object-cover cursor-zoom-in transition-transform duration-300 hover:scale-105',
    alt: '',
    loading: 'lazy',
    decoding: 'async',
    draggable: 'false',
  });
  if (full && full !== src) img.dataset.full = full;
  img.src = src;
  return img;
}

const PREVIEW_BOX = 'promo-preview relative h-48 w-full overflow-hidden rounded-t-2xl bg-neutral-100 dark:bg-neutral-800';

function preview(record) {
  if (given(record.imagen_webp)) {
    return el(
      'div',
      { class: PREVIEW_BOX },
      previewImage(siteFileUrl(uploadedImageSource(record.imagen_webp, record.imagen_miniatura)), siteFileUrl(record.imagen_webp))
    );
  }
  if (!given(record.url_externa)) return null;
  const { type, url } = parseExternalUrl(record.url_externa);
  if (type === 'image') return el('div', { class: PREVIEW_BOX }, previewImage(url));
  if (url) {
    const frame = el('iframe', {
      class: 'absolute inset-0 w-full h-full border-0 pointer-events-none',
      loading: 'lazy',
      tabindex: '-1',
      sandbox: 'allow-scripts allow-same-origin',
      title: 'Vista previa',
    });
    frame.src = url;
    return el(
      'div',
      { class: PREVIEW_BOX },
      frame,
      el(
        'span',
        { class: 'absolute top-2 right-2 px-2 py-0.5 rounded-full bg-purple-600 text-white text-[10px] font-bold' },
        'Canva / Online'
      )
    );
  }
  return el('div', { class: `${PREVIEW_BOX} flex items-center justify-center text-xs text-neutral-400` }, 'Sin vista previa');
}

const BADGE = 'px-2 py-0.5 rounded-full text-[10px] font-semibold';

function badges(r) {
  const out = [];
  if (String(r.fijada) === '1' || r.fijada === true)
    out.push(el('span', { class: `${BADGE} bg-yellow-100 text-yellow-800 dark:bg-yellow-900/40 dark:text-yellow-300` }, 'Fijada'));
  if (given(r.autor_nombre))
    out.push(
      el(
        'span',
        { class: `${BADGE} bg-neutral-100 text-neutral-600 dark:bg-neutral-800 dark:text-neutral-300` },
        'Autor: ',
        String(r.autor_nombre)
      )
    );
  if (given(r.laboratorio_nombre))
    out.push(
      el(
        'span',
        { class: `${BADGE} bg-indigo-100 text-indigo-700 dark:bg-indigo-900/40 dark:text-indigo-300` },
        'Lab: ',
        String(r.laboratorio_nombre)
      )
    );
  if (given(r.fecha_inicio) || given(r.fecha_fin)) {
    out.push(
      el(
        'span',
        { class: `${BADGE} bg-sky-100 text-sky-700 dark:bg-sky-900/40 dark:text-sky-300` },
        given(r.fecha_inicio) ? String(r.fecha_inicio) : '-',
        ' al ',
        given(r.fecha_fin) ? String(r.fecha_fin) : '-'
      )
    );
  }
  if (given(r.url_externa))
    out.push(el('span', { class: `${BADGE} bg-purple-100 text-purple-700 dark:bg-purple-900/40 dark:text-purple-300` }, 'Canva / Online'));
  const target = describeTarget(r.destino, targetChoices());
  if (target) {
    out.push(
      el(
        'span',
        { class: `promo-card-target ${BADGE} bg-teal-100 text-teal-800 dark:bg-teal-900/40 dark:text-teal-300`, title: target.title },
        target.text
      )
    );
  }
  return out;
}

const CARD_CLASS =
  'promo-card relative flex flex-col rounded-2xl border border-neutral-200 dark:border-neutral-800 bg-white dark:bg-neutral-900 shadow-sm transition-shadow';

// Cloned for each card: the cheapest way to make hundreds of them.
let cardShell = null;
function emptyCard(record) {
  if (!cardShell) cardShell = el('div', { class: CARD_CLASS });
  const card = cardShell.cloneNode(false);
  card.dataset.id = String(record.id);
  return card;
}

function fillCard(card, record) {
  const id = String(record.id);
  const media = preview(record);
  card.append(
    el(
      'div',
      { class: 'absolute top-2 left-2 z-10 flex items-center gap-1 px-1.5 py-1 rounded-lg bg-white/90 dark:bg-neutral-900/90 shadow' },
      el('input', {
        type: 'checkbox',
        class: 'promo-batch-check w-4 h-4 accent-emerald-600 cursor-pointer',
        title: 'Seleccionar para mover en grupo',
      }),
      el('span', { class: 'promo-grip cursor-move select-none text-neutral-500 leading-none', title: 'Arrastrar' }, '⠿')
    ),
    ...(media ? [media] : []),
    el(
      'div',
      { class: 'flex flex-col gap-2 p-3' },
      // Without a preview the title starts beside the check box.
      fillMarkup(el('h3', { class: `promo-card-title text-sm font-bold break-words ${media ? '' : 'pl-14'}` }), record.titulo),
      el('div', { class: 'flex flex-wrap gap-1' }, badges(record)),
      ...(given(record.url_externa) ? [cardEmbedNotice(record)] : []),
      cardExplainer(record),
      fillMarkup(
        el('div', { class: 'promo-card-msg text-xs text-neutral-600 dark:text-neutral-400 line-clamp-2 break-words' }),
        record.mensaje
      ),
      el(
        'div',
        { class: 'flex gap-2 pt-1' },
        el(
          'button',
          {
            type: 'button',
            class: `btn-edit ${SMALL_BTN} flex-1 bg-emerald-50 hover:bg-emerald-100 text-emerald-700 dark:bg-emerald-950/40 dark:text-emerald-400`,
            dataset: { id },
          },
          'Editar'
        ),
        el(
          'button',
          {
            type: 'button',
            class: `btn-delete ${SMALL_BTN} flex-1 bg-red-50 hover:bg-red-100 text-red-600 dark:bg-red-950/40 dark:text-red-400`,
            dataset: { id },
          },
          'Borrar'
        )
      )
    )
  );
  // The card may have been selected while it was empty.
  card.querySelector('.promo-batch-check').checked = card.classList.contains('sortable-selected');
  return card;
}

/** Shows a card selected or not: the library's class, the ring, the tint and its check box. */
export function markCard(card, selected) {
  if (card.classList.contains('sortable-selected') !== selected || card.classList.contains('ring-2') !== selected) {
    for (const c of SELECTED_CLASSES) card.classList.toggle(c, selected);
    for (const c of UNSELECTED_CLASSES) card.classList.toggle(c, !selected);
  }
  const box = card.querySelector('.promo-batch-check');
  if (box && box.checked !== selected) box.checked = selected;
}

/**
 * Keeps the cards of `list` in step with records. `beforeRemove(card)` runs
 * for each card about to leave the document. Answers the cards in order.
 */
export function createCardGrid(list, { beforeRemove = () => {} } = {}) {
  const cards = new Map(); // id -> { card, key }
  const unfilled = []; // [card, record] still empty, in list order
  let filling = null;

  function fillLater() {
    filling = null;
    // A slice stops after a few milliseconds, so a press or a lasso move
    // waiting behind it is answered within a frame.
    const until = performance.now() + FILL_SLICE_MS;
    while (unfilled.length > 0 && performance.now() < until) {
      const [card, record] = unfilled.shift();
      // A card replaced or removed since is not filled.
      if (card.isConnected && cards.get(String(record.id))?.card === card) fillCard(card, record);
    }
    if (unfilled.length > 0) filling = setTimeout(fillLater, 0);
  }

  function renderPromoCards(records) {
    const eager = cardsInView(window.innerWidth, window.innerHeight);
    const seen = new Set();
    const ordered = [];
    for (const r of records) {
      const id = String(r.id);
      if (seen.has(id)) continue;
      seen.add(id);
      const key = JSON.stringify(r);
      let entry = cards.get(id);
      if (!entry || entry.key !== key) {
        const card = emptyCard(r);
        if (ordered.length < eager) fillCard(card, r);
        else unfilled.push([card, r]);
        if (entry) {
          beforeRemove(entry.card);
          entry.card.replaceWith(card);
        }
        entry = { card, key };
        cards.set(id, entry);
      }
      ordered.push(entry.card);
    }
    for (const [id, entry] of cards) {
      if (!seen.has(id)) {
        beforeRemove(entry.card);
        entry.card.remove();
        cards.delete(id);
      }
    }
    // Move only the cards that stand elsewhere.
    let cursor = list.firstElementChild;
    for (const card of ordered) {
      if (card === cursor) {
        cursor = cursor.nextElementSibling;
      } else {
        list.insertBefore(card, cursor);
      }
    }
    if (unfilled.length > 0 && filling === null) filling = setTimeout(fillLater, 0);
    return ordered;
  }

  return {
    renderPromoCards,
    cardFor: (id) => cards.get(String(id))?.card ?? null,
    // The ids as the cards stand in the document now (after a drag).
    shownIds: () => [...list.children].filter((c) => c.classList.contains('promo-card')).map((c) => c.dataset.id),
    cards: () => [...list.children].filter((c) => c.classList.contains('promo-card')),
  };
}
