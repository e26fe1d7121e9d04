// The column of feed messages (`chat-history`). Only the newest messages are
// kept: a promotion shown every few seconds all day would otherwise pile up
// thousands of images and embedded pages.
import { byId } from '../dom.js';

// Enough to scroll back through a few rounds of a typical rotation.
export const HISTORY_LIMIT = 30;

export function historyElement() {
  return byId('chat-history');
}

export function scrollHistoryToEnd() {
  const box = historyElement();
  if (box) box.scrollTop = box.scrollHeight;
}

/** Appends a message at the bottom, drops the oldest beyond the limit, scrolls to the end. */
export function appendToHistory(message) {
  const box = historyElement();
  if (!box) return;
  box.appendChild(message);
  // Removing a message also unloads its frame and image.
  while (box.childElementCount > HISTORY_LIMIT) box.firstElementChild.remove();
  box.scrollTop = box.scrollHeight;
}

export function clearHistory() {
  const box = historyElement();
  if (box) box.replaceChildren();
}
