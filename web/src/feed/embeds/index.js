// Embed health in the feed: every embedded page a promotion shows is watched
// while it is on the page; a frame that never loads is reported to the
// server (with the workstation's id), once per promotion and outcome, kept
// in local storage until the server has it.
import { apiPostJsonText } from '../../api/client.js';
import { KEYS, readJson, readText, writeJson } from '../../storage.js';
import { historyElement } from '../history.js';
import { createEmbedReports } from './reports.js';
import { createFrameWatch } from './watch.js';

const SEND_EVERY_MS = 60 * 1000;
// News is sent soon after it happens, a few frames of the same refresh together.
const SEND_AFTER_MS = 2000;

let reports = null;
let sending = false;
let soon = null;

async function sendPending() {
  clearTimeout(soon);
  soon = null;
  const deviceId = readText(KEYS.DEVICE_ID);
  const informes = reports?.pending() ?? [];
  if (sending || !deviceId || informes.length === 0) return;
  sending = true;
  try {
    const r = await apiPostJsonText('reportar_embed.php', { device_id: deviceId, informes });
    if (r.ok) {
      reports.acknowledge(informes);
    } else if (r.answered && r.status === 400) {
      // Refused as malformed, it would be refused again: dropped, with why.
      console.warn('reportar_embed.php rechazó los informes:', r.message);
      reports.acknowledge(informes);
    }
  } finally {
    sending = false;
  }
}

export function setupEmbedWatch() {
  const box = historyElement();
  if (!box || reports || typeof IntersectionObserver !== 'function') return;
  reports = createEmbedReports({
    load: () => readJson(KEYS.EMBED_REPORTS),
    save: (state) => writeJson(KEYS.EMBED_REPORTS, state),
  });
  const watch = createFrameWatch((report) => {
    reports.note(report);
    if (!soon) soon = setTimeout(sendPending, SEND_AFTER_MS);
  });
  const keys = new WeakMap();
  let next = 0;
  const online = () => navigator.onLine !== false;
  const io = new IntersectionObserver((entries) => {
    const now = Date.now();
    for (const e of entries) {
      const key = keys.get(e.target);
      if (key) watch.setOnScreen(key, e.isIntersecting, now, online());
    }
  });
  const follow = (frame) => {
    const message = frame.closest('.bot-message[data-promo-id]');
    // The address as the feed set it (the server compares it with its own).
    const url = frame.getAttribute('src');
    if (!message || !url || keys.has(frame)) return;
    const key = `f${(next += 1)}`;
    keys.set(frame, key);
    watch.add(key, message.dataset.promoId, url);
    frame.addEventListener('load', () => watch.loaded(key), { once: true });
    io.observe(frame);
  };
  const framesIn = (node) =>
    node instanceof HTMLIFrameElement ? [node] : node instanceof HTMLElement ? [...node.querySelectorAll('iframe')] : [];
  box.querySelectorAll('iframe').forEach(follow);
  new MutationObserver((records) => {
    for (const r of records) {
      r.addedNodes.forEach((node) => framesIn(node).forEach(follow));
      r.removedNodes.forEach((node) =>
        framesIn(node).forEach((frame) => {
          if (!keys.has(frame)) return;
          io.unobserve(frame);
          watch.remove(keys.get(frame));
        })
      );
    }
  }).observe(box, { childList: true, subtree: true });

  window.addEventListener('online', () => {
    watch.setOnline(true, Date.now());
    sendPending();
  });
  window.addEventListener('offline', () => watch.setOnline(false, Date.now()));
  setInterval(() => watch.tick(Date.now()), 1000);
  setInterval(sendPending, SEND_EVERY_MS);
  sendPending();
}
