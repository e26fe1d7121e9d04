// Administrators' "Auditoría" tab: the log of staff actions, filtered by
// account, action and a period in Guatemala's time, with a CSV export.
import { apiGet } from '../../api/client.js';
import { downloadCsv } from '../../ui/csv.js';
import { defaultRange } from '../../ui/days.js';
import { latestOnly } from '../../ui/latest.js';
import { periodLoader } from '../../ui/period.js';
import { auditCsv } from './logic.js';
import { buildAuditPanel, renderAudit } from './view.js';

function createAuditPanel(panel, { generation }) {
  const refs = buildAuditPanel(panel, defaultRange(Date.now()));
  const request = latestOnly((signal, query) => apiGet('get_auditoria.php', query, { cacheBust: true, signal }));
  let shown = null; // { entries, query }

  const query = () => ({ desde: refs.from.value, hasta: refs.to.value, usuario: refs.user.value, accion: refs.action.value });

  const load = periodLoader({
    status: refs.status,
    query,
    request,
    generation,
    failure: 'No se pudo cargar la auditoría.',
    draw(body, q) {
      shown = { entries: body.entradas || [], query: q };
      renderAudit(refs, body);
    },
  });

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
