// Selection and lasso geometry of the management list, without a document:
// which cards a lasso rectangle meets, what a press starts, and keeping the
// selection to ids that still exist.

/** The lasso shows (and selects) only once it is wider or taller than this, in pixels. */
const LASSO_THRESHOLD_PX = 6;

/** The rectangle spanned by two viewport points. */
export function lassoRect(x0, y0, x1, y1) {
  const left = Math.min(x0, x1);
  const top = Math.min(y0, y1);
  const right = Math.max(x0, x1);
  const bottom = Math.max(y0, y1);
  return { left, top, right, bottom, width: right - left, height: bottom - top };
}

export function lassoActive(rect) {
  return rect.width > LASSO_THRESHOLD_PX || rect.height > LASSO_THRESHOLD_PX;
}

/** A box meets the rectangle unless it lies wholly to one side of it; touching counts. */
export function meets(rect, box) {
  return !(box.right < rect.left || box.left > rect.right || box.bottom < rect.top || box.top > rect.bottom);
}

/** The selection a lasso gives: the cards it meets plus those kept from before (Shift). */
export function lassoPick(boxes, rect, kept) {
  const out = new Set(kept);
  for (const box of boxes) if (meets(rect, box)) out.add(box.id);
  return out;
}

/**
 * What a mouse press in the panel does:
 *   'ignore'  on a control, or on a selected card without Shift (that is a
 *             drag); with drag sorting on (`dragOnCards`), on any card: a
 *             move from there becomes a native drag, which must not race a
 *             lasso that already changed the selection
 *   'start'   the lasso starts; `clear` says whether the selection empties at once
 *   `keep`    whether the selection so far stays part of the lasso's result (Shift)
 */
export function pressAction({ onControl = false, onCard = false, cardSelected = false, shift = false, button = 0, dragOnCards = false }) {
  if (button !== 0 || onControl || (onCard && (dragOnCards || (cardSelected && !shift))))
    return { kind: 'ignore', clear: false, keep: false };
  return { kind: 'start', clear: !shift && !onCard, keep: shift };
}

/** Drops from `selected` every id not in `ids`; answers whether anything went. */
export function pruneSelection(selected, ids) {
  const present = new Set(ids);
  let dropped = false;
  for (const id of [...selected]) {
    if (!present.has(id)) {
      selected.delete(id);
      dropped = true;
    }
  }
  return dropped;
}

/** Whether two sets hold the same ids. */
export function sameIds(a, b) {
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
}
