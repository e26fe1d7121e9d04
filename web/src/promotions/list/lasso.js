// The lasso of the management panel: a press on free space (or an unselected
// card) and a move draw a rectangle; the cards it meets become the selection,
// plus the earlier one with Shift. Card boxes are measured once per lasso and
// followed through scrolling, so a move only compares numbers and marks the
// cards whose state changed.
//
// A native drag swallows the mouse release, so the lasso also ends when a
// drag starts, on a move with no button held, and when the window loses focus.
import { lassoActive, lassoPick, lassoRect, pressAction } from './selection.js';

/**
 * host: { panel, box, controls (selector of what never starts a lasso),
 *         cards() -> card elements, isSelected(id), selection() -> Set,
 *         dragOnCards() -> whether a press on a card belongs to drag sorting,
 *         clear(), apply(nextSet, { final }) }
 * Answers { end, unbind, active() }.
 */
export function bindLasso(host) {
  const { panel, box } = host;
  let active = false;
  let startX = 0;
  let startY = 0;
  let kept = new Set();
  let boxes = null; // [{ id, left, top, right, bottom }] at scrollAtMeasure
  let scrollAtMeasure = 0;
  let scrollTop = panel.scrollTop;
  let shown = false;
  let changedSelection = false;

  function measure() {
    scrollAtMeasure = scrollTop = panel.scrollTop;
    boxes = host.cards().map((card) => {
      const r = card.getBoundingClientRect();
      return { id: card.dataset.id, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });
  }

  function onScroll() {
    scrollTop = panel.scrollTop;
  }

  function onDown(event) {
    if (active) end();
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const card = target.closest('.promo-card');
    const action = pressAction({
      onControl: !!target.closest(host.controls),
      onCard: !!card,
      cardSelected: !!card && host.isSelected(card.dataset.id),
      shift: event.shiftKey,
      button: event.button,
      dragOnCards: host.dragOnCards(),
    });
    if (action.kind !== 'start') return;
    active = true;
    startX = event.clientX;
    startY = event.clientY;
    kept = action.keep ? new Set(host.selection()) : new Set();
    boxes = null;
    shown = false;
    changedSelection = false;
    if (action.clear) host.clear();
  }

  function onMove(event) {
    if (!active) return;
    if ((event.buttons & 1) === 0) {
      end();
      return;
    }
    const rect = lassoRect(startX, startY, event.clientX, event.clientY);
    if (!lassoActive(rect)) return;
    if (!shown) {
      shown = true;
      box.classList.remove('hidden');
      document.body.style.userSelect = 'none';
      measure();
    }
    box.style.left = `${rect.left}px`;
    box.style.top = `${rect.top}px`;
    box.style.width = `${rect.width}px`;
    box.style.height = `${rect.height}px`;
    // Boxes were measured at scrollAtMeasure; content scrolled up by the
    // difference since then.
    const shift = scrollTop - scrollAtMeasure;
    const inContent = { left: rect.left, right: rect.right, top: rect.top + shift, bottom: rect.bottom + shift };
    host.apply(lassoPick(boxes, inContent, kept), { final: false });
    changedSelection = true;
  }

  function end() {
    if (!active) return;
    active = false;
    boxes = null;
    if (shown) {
      box.classList.add('hidden');
      document.body.style.userSelect = '';
    }
    shown = false;
    if (changedSelection) host.apply(host.selection(), { final: true });
  }

  const onUp = () => end();
  const onBlur = () => end();
  const onDragStart = () => end();

  panel.addEventListener('mousedown', onDown);
  panel.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('mousemove', onMove);
  window.addEventListener('mouseup', onUp);
  window.addEventListener('blur', onBlur);
  document.addEventListener('dragstart', onDragStart, true);

  return {
    end,
    active: () => active,
    unbind() {
      end();
      panel.removeEventListener('mousedown', onDown);
      panel.removeEventListener('scroll', onScroll);
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('dragstart', onDragStart, true);
    },
  };
}
