// Test build of the page: as shipped, with a staff member logged in from the
// start (the login module's job in the product), named by the query
// (?token=&id=&username=&role=), plus handles the shipped page keeps inside
// its bundle: the feed's fetch and every promotion the page asked to edit.
import '../fixtures/harness.js';
import { on, EDIT_PROMOTION, PROMOTIONS_CHANGED, emit } from '../../../web/src/bus.js';
import { fetchPromotions } from '../../../web/src/feed/fetchPromotions.js';
import { setCurrentUser } from '../../../web/src/state/session.js';

const q = new URLSearchParams(window.location.search);
window.__edits = [];
on(EDIT_PROMOTION, (detail) => window.__edits.push({ id: detail.id, title: detail.promo ? detail.promo.titulo : null }));
window.orbiaTest.fetchPromotions = fetchPromotions;
window.orbiaTest.promotionsChanged = (detail) => emit(PROMOTIONS_CHANGED, detail);
if (q.get('token')) {
  setCurrentUser({ id: Number(q.get('id')), username: q.get('username'), role: q.get('role'), token: q.get('token') });
}
