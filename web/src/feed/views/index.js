// Proof of view in the feed: every promotion card is watched while it is on
// the page; what the counter says was seen waits in the buffer (saved in
// local storage) and goes to the server in batches, every minute and when
// the connection returns.
import { apiPostJsonText } from '../../api/client.js';
import { watchSessionLock } from '../../host/bridge.js';
import { KEYS, readJson, readText, writeJson } from '../../storage.js';
import { historyElement } from '../history.js';
import { createViewCounter, MIN_RATIO } from './counter.js';
import { createImpressionBuffer } from './buffer.js';

const SEND_EVERY_MS = 60 * 1000;

let counter = null;
let buffer = null;
let sending = false;

const newBatchId = () =>
  globalThis.crypto?.randomUUID ? crypto.randomUUID() : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

async function sendPending() {
  if (!buffer) return;
  // Seconds of views still going on are credited every minute, sent or not.
  counter.flush(Date.now());
  const deviceId = readText(KEYS.DEVICE_ID);
  if (sending || !deviceId) return;
  sending = true;
  try {
    for (let batch = buffer.nextBatch(); batch; batch = buffer.nextBatch()) {
      const r = await apiPostJsonText('registrar_impresiones.php', { device_id: deviceId, ...batch });
      if (r.ok) {
        buffer.acknowledge(batch.lote);
      } else if (r.answered && r.status === 400) {
        // A batch refused as malformed would be refused again: it is dropped, with why.
        console.warn('registrar_impresiones.php rechazó un lote:', r.message);
        buffer.acknowledge(batch.lote);
      } else {
        // No answer or a passing failure: the same batch, same id, next time.
        break;
      }
    }
  } finally {
    sending = false;
  }
}

let sessionLocked = false;
// A minimised window makes the document hidden; a locked session does not,
// so the host tells.
const pageSeen = () => document.visibilityState === 'visible' && !sessionLocked;

export function setupViewCounting() {
  const box = historyElement();
  if (!box || counter || typeof IntersectionObserver !== 'function') return;
  buffer = createImpressionBuffer({
    load: () => readJson(KEYS.IMPRESSIONS),
    save: (state) => writeJson(KEYS.IMPRESSIONS, state),
    newId: newBatchId,
  });
  counter = createViewCounter((e) => buffer.add(e));
  const keys = new WeakMap();
  let next = 0;
  const keyOf = (el) => {
    if (!keys.has(el)) keys.set(el, `c${(next += 1)}`);
    return keys.get(el);
  };
  const io = new IntersectionObserver(
    (entries) => {
      const now = Date.now();
      for (const e of entries) {
        counter.intersect(keyOf(e.target), e.target.dataset.promoId, e.isIntersecting ? e.intersectionRatio : 0, now);
      }
    },
    { threshold: [0, MIN_RATIO, 1] }
  );
  const watch = (node) => {
    if (node instanceof HTMLElement && node.matches('.bot-message[data-promo-id]')) io.observe(node);
  };
  box.querySelectorAll('.bot-message[data-promo-id]').forEach(watch);
  new MutationObserver((records) => {
    const now = Date.now();
    for (const r of records) {
      r.addedNodes.forEach(watch);
      r.removedNodes.forEach((node) => {
        if (!(node instanceof HTMLElement) || !keys.has(node)) return;
        io.unobserve(node);
        counter.remove(keys.get(node), now);
      });
    }
  }).observe(box, { childList: true });

  counter.setPageVisible(pageSeen(), Date.now());
  document.addEventListener('visibilitychange', () => counter.setPageVisible(pageSeen(), Date.now()));
  watchSessionLock((locked) => {
    sessionLocked = locked;
    counter.setPageVisible(pageSeen(), Date.now());
  });
  setInterval(() => counter.tick(Date.now()), 250);
  setInterval(sendPending, SEND_EVERY_MS);
  window.addEventListener('online', sendPending);
  // Seconds of views still on screen are saved before the page goes.
  window.addEventListener('pagehide', () => counter.flush(Date.now()));
  sendPending();
}
