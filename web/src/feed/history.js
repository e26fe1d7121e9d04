// The column of feed messages (`chat-history`). Only the newest messages are
// kept: a promotion shown every few seconds all day would otherwise pile up
// thousands of images and embedded pages.
import { byId } from '../dom.js';
import { createAppendQueue } from './appendQueue.js';

// Enough to scroll back through a few rounds of a typical rotation.
export const HISTORY_LIMIT = 30;

export function historyElement() {
  return byId('chat-history');
}

export function scrollHistoryToEnd() {
  const box = historyElement();
  if (box) toEnd(box);
}

// A history showing its newest message keeps showing it when the window
// changes size (a resize, a dock or an undock reflows every message); one
// the person scrolled back in stays where they left it.
const AT_END_SLACK_PX = 8;
let followsEnd = true;
let lastTop = 0;

const atEnd = (box) => box.scrollHeight - box.scrollTop - box.clientHeight <= AT_END_SLACK_PX;

function toEnd(box) {
  box.scrollTop = box.scrollHeight;
  lastTop = box.scrollTop;
  followsEnd = true;
}

// Only a move back up leaves the end. A scroll event is handled a frame
// later, when the box may already have changed size again (a resize right
// after another), so "not at the end" alone does not mean the person moved.
function noteScroll(box) {
  const top = box.scrollTop;
  if (atEnd(box)) followsEnd = true;
  else if (top < lastTop) followsEnd = false;
  lastTop = top;
}

export function followEndOnResize() {
  const box = historyElement();
  if (!box || typeof ResizeObserver !== 'function') return;
  box.addEventListener('scroll', () => noteScroll(box), { passive: true });
  new ResizeObserver(() => {
    if (followsEnd) toEnd(box);
  }).observe(box);
}

const queue = createAppendQueue(({ message, shown }) => {
  const box = historyElement();
  if (!box) return;
  box.appendChild(message);
  // Removing a message also unloads its frame and image.
  while (box.childElementCount > HISTORY_LIMIT) box.firstElementChild.remove();
  toEnd(box);
  shown?.();
});

/**
 * Appends a message at the bottom, drops the oldest beyond the limit and
 * scrolls to the end: at once, or once `ready` settles when given, after
 * every message added before it. `shown` runs once the message is in place.
 */
export function appendToHistory(message, { ready = null, shown = null } = {}) {
  queue.add({ message, shown }, ready);
}

/** Empties the history; messages still waiting to be shown are dropped. */
export function clearHistory() {
  queue.clear();
  const box = historyElement();
  if (box) box.replaceChildren();
}
