// Administrators' "Estadísticas" tab: proof-of-view statistics for a period
// in Guatemala's time, grouped by laboratory, promotion, site or workstation, with
// a CSV export and a printable report per laboratory.
import { apiGet, refusalText } from '../../api/client.js';
import { showToast } from '../../dialogs/toast.js';
import { isCurrentSession } from '../../state/session.js';
import { latestOnly } from '../../ui/latest.js';
import { downloadCsv } from '../../ui/csv.js';
import { formatDateTime } from '../../ui/dates.js';
import { periodLoader } from '../../ui/period.js';
import { dayText, defaultRange, statsCsv } from './logic.js';
import { buildStatsPanel, clearReport, fitCharts, renderReport, renderStats } from './view.js';

const NETWORK = 'No se pudo conectar con el servidor.';

function createStatsPanel(panel, { generation }) {
  const refs = buildStatsPanel(panel, defaultRange(Date.now()));
  const request = latestOnly((signal, query) => apiGet('get_estadisticas.php', query, { signal }));
  const reportRequest = latestOnly((signal, query) => apiGet('get_estadisticas.php', query, { signal }));
  let shown = null; // { answer, query }

  const query = () => ({ desde: refs.from.value, hasta: refs.to.value, agrupar: refs.grouping.value });

  const load = periodLoader({
    status: refs.status,
    query,
    request,
    generation,
    failure: 'No se pudieron cargar las estadísticas.',
    draw(body, q) {
      shown = { answer: body, query: q };
      renderStats(refs, body, q.agrupar, { onReport: printReport });
    },
  });

  async function printReport(group) {
    const q = { desde: shown.query.desde, hasta: shown.query.hasta, agrupar: 'promocion', laboratorio_id: group.clave };
    const r = await reportRequest(q);
    if (!r || !isCurrentSession(generation)) return;
    if (!r.ok) {
      showToast(r.answered ? refusalText(r, 'No se pudo preparar el informe.') : NETWORK, 'error');
      return;
    }
    renderReport(r.body, {
      laboratorio: group.nombre,
      desde: dayText(q.desde),
      hasta: dayText(q.hasta),
      generado: formatDateTime(Date.now()),
    });
    // The host's print path offers "Guardar como PDF".
    window.print();
  }

  refs.form.addEventListener('submit', (event) => {
    event.preventDefault();
    load();
  });
  refs.csv.addEventListener('click', () => {
    if (!shown) return;
    downloadCsv(
      statsCsv(shown.answer, shown.query.agrupar),
      `estadisticas-${shown.query.agrupar}-${shown.query.desde}-${shown.query.hasta}.csv`
    );
  });
  const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(() => fitCharts(refs)) : null;
  resize?.observe(refs.timeChart);

  return {
    load,
    stop() {
      request.cancel();
      reportRequest.cancel();
      resize?.disconnect();
      for (const p of refs.plots) p.destroy();
      clearReport();
      panel.replaceChildren();
    },
  };
}

// The staff part (plugin/registry.js): the panel is built at each login.
export default { feature: 'stats', panel: createStatsPanel };
