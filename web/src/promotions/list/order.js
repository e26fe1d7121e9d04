// The order of the management list as data: batch moves over a list of ids
// (text), the order data the server stores, and the labels of the "Mover
// debajo de:" choices. No document here, so it runs under node as well.

/** The ids of `ids` that are in `selected`, in list order. */
function selectedInOrder(ids, selected) {
  return ids.filter((id) => selected.has(id));
}

/**
 * The selected ids, in their list order, placed right after `targetId`.
 * Null when there is nothing to move or the target is missing or selected.
 */
export function moveUnder(ids, selected, targetId) {
  const moving = selectedInOrder(ids, selected);
  const target = String(targetId ?? '');
  if (moving.length === 0 || target === '' || selected.has(target) || !ids.includes(target)) return null;
  const rest = ids.filter((id) => !selected.has(id));
  const at = rest.indexOf(target) + 1;
  return [...rest.slice(0, at), ...moving, ...rest.slice(at)];
}

/** The selected ids first, each group keeping its order; null without a selection. */
export function moveToTop(ids, selected) {
  const moving = selectedInOrder(ids, selected);
  if (moving.length === 0) return null;
  return [...moving, ...ids.filter((id) => !selected.has(id))];
}

/** The selected ids last, each group keeping its order; null without a selection. */
export function moveToBottom(ids, selected) {
  const moving = selectedInOrder(ids, selected);
  if (moving.length === 0) return null;
  return [...ids.filter((id) => !selected.has(id)), ...moving];
}

const WHOLE = /^[1-9]\d*$/;

/** What update_order.php stores: one { id, orden } per id that is a whole number, positions from 1. */
export function orderData(ids) {
  const out = [];
  for (const id of ids) {
    const text = String(id);
    if (WHOLE.test(text)) out.push({ id: Number(text), orden: out.length + 1 });
  }
  return out;
}

/** `records` in the order of `ids`; records the ids do not name go last, in their order. */
export function reorderRecords(records, ids) {
  const position = new Map(ids.map((id, i) => [String(id), i]));
  const placed = [];
  const rest = [];
  for (const r of records) {
    if (position.has(String(r.id))) placed.push(r);
    else rest.push(r);
  }
  placed.sort((a, b) => position.get(String(a.id)) - position.get(String(b.id)));
  return [...placed, ...rest];
}

const TARGET_LABEL_MAX = 28;

/** A promotion's name in the target list: its title cut to 28 characters, or "Promo #id". */
export function targetLabel(record, id) {
  const title = record && record.titulo !== undefined && record.titulo !== null ? String(record.titulo) : '';
  if (title === '') return `Promo #${id}`;
  const chars = Array.from(title);
  return chars.length > TARGET_LABEL_MAX ? `${chars.slice(0, TARGET_LABEL_MAX).join('')}...` : title;
}

/** The "Mover debajo de:" choices: every card not selected, in list order. */
export function targetOptions(records, selected) {
  const out = [];
  for (const r of records) {
    const id = String(r.id);
    if (!selected.has(id)) out.push({ value: id, label: targetLabel(r, id) });
  }
  return out;
}
