// Benchmark build of the page: the shipped page, logged in from the saved
// login in storage, which measures the management list once the staff
// panels are there and leaves the figures in window.__listBench (and posts
// them to ?report=URL when given, for programs without automation).
//
// ?mode=ours      the list as shipped
// ?mode=baseline  a plain list drawn beside it for comparison: every card
//                 rebuilt from markup on each redraw, pictures eager and
//                 from the display copy
import '../../../web/src/main.js';
import { siteFileUrl } from '../../../web/src/api/client.js';
import { getActivePromos } from '../../../web/src/feed/state.js';
import { loadStaffPanels } from '../../../web/src/plugin/page.js';

// Options from the query, or from local storage (bench_options, a query
// string) for programs that load the page at a fixed address.
const q = new URLSearchParams(window.location.search || localStorage.getItem('bench_options') || '');
const mode = q.get('mode') || 'ours';
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
const pictures = () => performance.getEntriesByType('resource').filter((e) => /\/uploads\//.test(e.name)).length;

const esc = (t) => String(t ?? '').replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
function baselineDraw(list) {
  list.innerHTML = getActivePromos()
    .map(
      (r) => `<div class="promo-card relative flex flex-col rounded-2xl border bg-white" data-id="${r.id}">
    <input type="checkbox" class="promo-batch-check">
    ${r.imagen_webp ? `<div class="h-48 overflow-hidden"><img class="img-zoom w-full h-full object-cover" src="${esc(siteFileUrl(r.imagen_webp))}"></div>` : ''}
    <div class="p-3"><h3 class="promo-card-title text-sm font-bold">${esc(r.titulo)}</h3>
    <div class="text-xs line-clamp-2">${esc(r.mensaje)}</div>
    <button class="btn-edit">Editar</button><button class="btn-delete">Borrar</button></div></div>`
    )
    .join('');
}

async function measure() {
  const { renderManagementList } = await import('../../../web/src/promotions/list/staff.js');
  await loadStaffPanels();
  while (getActivePromos().length < Number(q.get('expect') || 1)) await sleep(100);
  const tab = document.getElementById('tab-management');
  const panel = document.getElementById('panel-management');
  await sleep(300);
  const before = pictures();
  let draw;
  let first;
  if (mode === 'baseline') {
    panel.replaceChildren();
    panel.classList.remove('hidden');
    panel.classList.add('flex');
    const list = document.createElement('div');
    list.className = 'grid grid-cols-1 gap-3';
    panel.appendChild(list);
    const t0 = performance.now();
    baselineDraw(list);
    void list.offsetHeight;
    draw = () => {
      const t = performance.now();
      baselineDraw(list);
      void list.offsetHeight;
      return performance.now() - t;
    };
    first = performance.now() - t0;
  } else {
    const t0 = performance.now();
    tab.click();
    void document.getElementById('promos-list').offsetHeight;
    first = performance.now() - t0;
    draw = () => {
      const t = performance.now();
      renderManagementList();
      void document.getElementById('promos-list').offsetHeight;
      return performance.now() - t;
    };
  }
  await nextFrame();
  await sleep(1500);
  const picturesBeforeScroll = pictures() - before;
  const redraws = [];
  for (let i = 0; i < 20; i += 1) {
    redraws.push(draw());
    await nextFrame();
  }
  // Lasso: from free space left of the cards, across and down the view,
  // one move per frame; each move's own work plus the layout it leaves.
  const cards = panel.querySelectorAll('.promo-card');
  const first0 = cards[0].getBoundingClientRect();
  const pr = panel.getBoundingClientRect();
  const x0 = pr.left + 3;
  const y0 = first0.top + 5;
  const fire = (type, x, y, buttons) =>
    panel.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons }));
  fire('mousedown', x0, y0, 1);
  const moves = [];
  const steps = 60;
  for (let i = 1; i <= steps; i += 1) {
    const x = x0 + ((pr.width - 6) * i) / steps;
    const y = y0 + ((pr.bottom - y0 - 6) * i) / steps;
    const t = performance.now();
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, buttons: 1 }));
    void panel.getBoundingClientRect().top;
    moves.push(performance.now() - t);
    await nextFrame();
  }
  window.dispatchEvent(new MouseEvent('mouseup', { clientX: x0, clientY: y0 }));
  const selectedByLasso = panel.querySelectorAll('.promo-card.sortable-selected').length;
  const result = {
    mode,
    cards: cards.length,
    firstDrawMs: first,
    redrawMs: stats(redraws),
    lassoMoveMs: stats(moves),
    selectedByLasso,
    picturesBeforeScroll,
    userAgent: navigator.userAgent,
  };
  window.__listBench = result;
  if (q.get('report')) fetch(q.get('report'), { method: 'POST', body: JSON.stringify(result) }).catch(() => {});
}

measure().catch((err) => {
  window.__listBench = { error: String((err && err.stack) || err) };
});
