// Embed health for staff: the server's summary (get_salud_enlaces.php) is
// read when the list is drawn or refreshed and shown on every card that has
// something to say, and in the editor for the promotion being edited.
import { apiGet } from '../../api/client.js';
import { describeEmbedHealth } from './describe.js';
import { buildEmbedNoticeView } from './view.js';

let byId = new Map(); // promotion id (text) -> row
const notices = new Set(); // { id, root, render }
let asking = null;

function redraw() {
  for (const n of notices) {
    if (!n.root.isConnected && n.card) notices.delete(n);
    else n.render(describeEmbedHealth(byId.get(n.id)));
  }
}

/** Asks the server again; the notices follow. A request already on its way is joined. */
export function refreshEmbedHealth() {
  if (asking) return asking;
  asking = apiGet('get_salud_enlaces.php', {}, { cacheBust: true }).then((r) => {
    asking = null;
    if (!r.ok || !Array.isArray(r.body.enlaces)) {
      if (r.answered) console.warn('get_salud_enlaces.php:', r.message);
      return;
    }
    byId = new Map(r.body.enlaces.map((row) => [String(row.promocion_id), row]));
    redraw();
  });
  return asking;
}

/** The notice of a card of the list for `record`. */
export function cardEmbedNotice(record) {
  const view = buildEmbedNoticeView();
  const n = { id: String(record.id), root: view.root, render: view.render, card: true };
  notices.add(n);
  n.render(describeEmbedHealth(byId.get(n.id)));
  return view.root;
}

/**
 * The editor's notice: `show(id)` follows promotion `id` (nothing for a new
 * one) and asks the server for the latest.
 */
export function editorEmbedNotice() {
  const view = buildEmbedNoticeView();
  const n = { id: '', root: view.root, render: view.render, card: false };
  notices.add(n);
  return {
    root: view.root,
    show(id) {
      n.id = id ? String(id) : '';
      n.render(describeEmbedHealth(byId.get(n.id)));
      if (n.id) refreshEmbedHealth();
    },
  };
}
