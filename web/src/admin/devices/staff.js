// The "Máquinas" tab for administrators: the fleet list with its search,
// commands and receipts, and the pending intervention requests.
import { apiGet, apiPostMultipart, noAnswer, refusalText } from '../../api/client.js';
import { isShown } from '../../dom.js';
import { byId } from '../../dom.js';
import { showToast } from '../../dialogs/toast.js';
import { startSessionPoll } from '../../state/polls.js';
import { getSessionGeneration, isCurrentSession } from '../../state/session.js';
import { runAction } from '../../ui/action.js';
import { changeDetector, latestOnly } from '../../ui/latest.js';
import { loadIntervenciones, resetInterventions } from '../../interventions/pending.js';
import { enviarComando, enviarComandoGlobal, pedirCaptura, responderIntervencion } from './commands.js';
import { confirmWarning } from './dialogs.js';
import { matchingIds, searchIndex } from './filter.js';
import {
  buildDevicesPanel, focusSearch, renderDevices, renderDevicesMessage, renderDevicesUnreachable, renderSnapshot, setSearchText,
  showDevices,
} from './view.js';

const DEVICES_POLL_MS = 10000;
const INTERVENTIONS_POLL_MS = 10000;
// The relay writes receipts in short batches: the list is read again a
// moment after a command, so its card shows the new state.
const AFTER_COMMAND_MS = 600;
const refreshSoon = () => setTimeout(() => renderDispositivos({ quiet: true }), AFTER_COMMAND_MS);

let cache = [];
let query = '';
let drawnChanged = changeDetector();
const requestDevices = latestOnly((signal) => apiGet('get_dispositivos.php', {}, { cacheBust: true, signal }));

// Draws the cached list (new cards only for machines whose data changed)
// and shows those that match the search.
function draw() {
  renderDevices(cache, query, matching());
}

let index = [];
function matching() {
  if (index.length !== cache.length) index = searchIndex(cache);
  return matchingIds(cache, index, query);
}

// renderDispositivos: `quiet` (the poll, the refresh after a command) keeps
// the list as it is while loading and on failures.
async function renderDispositivos({ quiet = false } = {}) {
  loadIntervenciones();
  const generation = getSessionGeneration();
  if (!quiet) {
    // The message replaces the cards: whichever reading answers next, this
    // one or a quiet one that overtook it, draws them again.
    drawnChanged = changeDetector();
    renderDevicesMessage('Cargando lista de máquinas...');
  }
  const result = await requestDevices();
  if (result === null || !isCurrentSession(generation)) return result;
  if (result.ok) {
    cache = Array.isArray(result.body.dispositivos) ? result.body.dispositivos : [];
    index = searchIndex(cache);
    if (drawnChanged(cache) || !quiet) draw();
  } else if (!quiet) {
    drawnChanged = changeDetector();
    if (noAnswer(result)) renderDevicesUnreachable(() => renderDispositivos());
    else renderDevicesMessage('Error al cargar máquinas');
  }
  return result;
}

function filterAndRenderDispositivos(text) {
  query = String(text ?? '');
  setSearchText(query);
  showDevices(query, matching());
}

async function eliminarDispositivo(deviceId, name, button) {
  const sure = await confirmWarning({
    title: '¿Borrar máquina?', text: `Se eliminará "${name}" del registro del sistema.`, confirm: 'Sí, borrar',
  });
  if (!sure) return;
  const result = await runAction(button, () => apiPostMultipart('delete_dispositivo.php', { device_id: deviceId }), { quiet: true });
  if (result === null) return;
  if (result.ok) {
    showToast('Máquina eliminada correctamente', 'success');
    cache = cache.filter((d) => d.device_id !== deviceId);
    index = searchIndex(cache);
    draw();
  } else {
    showToast(noAnswer(result) ? 'Error de conexión al eliminar máquina' : refusalText(result, 'Error al eliminar máquina'), 'error');
  }
}

// A card's or the box's buttons stay disabled while their flow runs.
function busy(button, flow) {
  return runAction(button, async () => ({ ok: await flow() }), { quiet: true });
}

const actions = {
  refresh: (button) => runAction(button, async () => (await renderDispositivos()) || { ok: false }, { quiet: true }),
  search: (text) => filterAndRenderDispositivos(text),
  clearSearch: () => {
    filterAndRenderDispositivos('');
    focusSearch();
  },
  remove: eliminarDispositivo,
  command: (deviceId, comando, button) => busy(button, async () => {
    const sent = await enviarComando(deviceId, comando);
    if (sent) refreshSoon();
    return sent;
  }),
  globalCommand: (comando, button) => busy(button, async () => {
    const sent = await enviarComandoGlobal(comando);
    if (sent) refreshSoon();
    return sent;
  }),
  snapshot: (deviceId, name, button) => busy(button, async () => {
    const shot = await pedirCaptura(deviceId);
    if (shot) renderSnapshot({ name, ...shot });
    return shot !== null;
  }),
  closeSnapshot: () => renderSnapshot(null),
  answer: (item, estado, button) => busy(button, async () => {
    const done = await responderIntervencion(item, estado);
    loadIntervenciones();
    if (done && estado === 'aprobada') refreshSoon();
    return done;
  }),
};

// The staff part (plugin/registry.js).
export default {
  feature: 'devices',
  load() {
    buildDevicesPanel(actions);
    renderDispositivos();
  },
  start() {
    buildDevicesPanel(actions);
    const stopPending = startSessionPoll(() => loadIntervenciones(), INTERVENTIONS_POLL_MS);
    // The fleet list is polled only while its panel is on screen.
    const stopDevices = startSessionPoll(async () => {
      if (isShown(byId('panel-dispositivos'))) await renderDispositivos({ quiet: true });
    }, DEVICES_POLL_MS);
    return () => {
      stopPending();
      stopDevices();
      requestDevices.cancel();
      resetInterventions();
      cache = [];
      index = [];
      drawnChanged = changeDetector();
      renderDevices([], '');
      renderSnapshot(null);
    };
  },
};
