// Administrators' "Auditoría" tab: the log of staff actions, filtered by
// account, action and a period in Guatemala's time, with a CSV export.
import { apiGet, refusalText } from '../../api/client.js';
import { isCurrentSession } from '../../state/session.js';
import { downloadCsv } from '../../ui/csv.js';
import { defaultRange, rangeProblem } from '../../ui/days.js';
import { latestOnly } from '../../ui/latest.js';
import { auditCsv } from './logic.js';
import { buildAuditPanel, renderAudit } from './view.js';

const NETWORK = 'No se pudo conectar con el servidor.';

function createAuditPanel(panel, { generation }) {
  const refs = buildAuditPanel(panel, defaultRange(Date.now()));
  const request = latestOnly((signal, query) => apiGet('get_auditoria.php', query, { cacheBust: true, signal }));
  let shown = null; // { entries, query }

  const query = () => ({ desde: refs.from.value, hasta: refs.to.value, usuario: refs.user.value, accion: refs.action.value });

  async function load() {
    const q = query();
    const problem = rangeProblem(q.desde, q.hasta);
    if (problem) {
      refs.status.textContent = problem;
      return;
    }
    refs.status.textContent = 'Cargando…';
    const r = await request(q);
    if (!r || !isCurrentSession(generation)) return;
    if (!r.ok) {
      refs.status.textContent = r.answered ? refusalText(r, 'No se pudo cargar la auditoría.') : NETWORK;
      return;
    }
    shown = { entries: r.body.entradas || [], query: q };
    renderAudit(refs, r.body);
  }

  refs.form.addEventListener('submit', (event) => {
    event.preventDefault();
    load();
  });
  refs.csv.addEventListener('click', () => {
    if (!shown) return;
    downloadCsv(auditCsv(shown.entries), `auditoria-${shown.query.desde}-${shown.query.hasta}.csv`);
  });

  return {
    load,
    stop() {
      request.cancel();
      panel.replaceChildren();
    },
  };
}

// The staff part (plugin/registry.js): the panel is built at each login.
export default { feature: 'audit', panel: createAuditPanel };
