// Test build of the page for the administrators' panels and notifications:
// the session handles of the session suites, plus a record of every request
// to open a promotion in the editor (whether "Promos" was showing by then).
import '../session/entry.js';
import { EDIT_PROMOTION, on } from '../../../web/src/bus.js';

window.editRequests = [];
on(EDIT_PROMOTION, ({ id }) => {
  const panel = document.getElementById('panel-management');
  window.editRequests.push({ id, promosShown: !!panel && !panel.classList.contains('hidden') });
});
