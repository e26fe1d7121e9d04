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
import { askText, confirmWarning } from './dialogs.js';
import { matchingIds, searchIndex } from './filter.js';
import {
  buildDevicesPanel,
  clearSiteName,
  focusSearch,
  renderDevices,
  renderDevicesMessage,
  renderDevicesUnreachable,
  renderSelection,
  renderSites,
  renderSnapshot,
  resetAssignChoice,
  resetGlobalTarget,
  setSearchText,
  showDevices,
  siteFilterValue,
} from './view.js';
import { followTargetChoices, reloadTargetChoices, targetChoices } from '../../targets/choices.js';
import { everyone, reachCount, targetPayload, targetProblem } from '../../targets/logic.js';

const DEVICES_POLL_MS = 10000;
const INTERVENTIONS_POLL_MS = 10000;
// The relay writes receipts in short batches: the list is read again a
// moment after a command, so its card shows the new state.
const AFTER_COMMAND_MS = 600;
const refreshSoon = () => setTimeout(() => renderDispositivos({ quiet: true }), AFTER_COMMAND_MS);

let cache = [];
let query = '';
let site = ''; // the site filter: '' any, 'ninguna' none, else a site id
let selected = new Set();
let drawnChanged = changeDetector();
const requestDevices = latestOnly((signal) => apiGet('get_dispositivos.php', {}, { signal }));

// Draws the cached list (new cards only for machines whose data changed)
// and shows those that match the search.
function draw() {
  renderDevices(cache, query, matching());
}

let index = [];
function matching() {
  if (index.length !== cache.length) index = searchIndex(cache);
  return matchingIds(cache, index, query, site);
}

function setSelection(ids) {
  selected = new Set(ids);
  renderSelection(selected);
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
    // A machine deleted elsewhere leaves the selection.
    const known = new Set(cache.map((d) => d.device_id));
    if ([...selected].some((id) => !known.has(id))) setSelection([...selected].filter((id) => known.has(id)));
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
    title: '¿Borrar máquina?',
    text: `Se eliminará "${name}" del registro del sistema.`,
    confirm: 'Sí, borrar',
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

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

async function createSite(name, button) {
  const nombre = String(name ?? '').trim();
  if (nombre === '') {
    showToast('Escribe el nombre de la sede.', 'error');
    return;
  }
  const r = await runAction(button, () => apiPostMultipart('sedes.php', { action: 'create', nombre }), { quiet: true });
  if (r === null) return;
  if (r.ok) {
    showToast('Sede creada', 'success');
    clearSiteName();
    reloadTargetChoices();
  } else {
    showToast(noAnswer(r) ? 'Error de conexión al crear la sede' : refusalText(r, 'No se pudo crear la sede'), 'error');
  }
}

async function renameSite(siteRecord, button) {
  const nombre = await askText({ title: 'Renombrar sede', value: siteRecord.nombre, placeholder: 'Nombre de la sede' });
  if (nombre === null || nombre === siteRecord.nombre) return;
  const r = await runAction(button, () => apiPostMultipart('sedes.php', { action: 'rename', id: siteRecord.id, nombre }), { quiet: true });
  if (r === null) return;
  if (r.ok) {
    showToast('Sede renombrada', 'success');
    reloadTargetChoices();
    renderDispositivos({ quiet: true });
  } else {
    showToast(noAnswer(r) ? 'Error de conexión al renombrar la sede' : refusalText(r, 'No se pudo renombrar la sede'), 'error');
  }
}

async function deleteSite(siteRecord, button) {
  const n = Number(siteRecord.equipos) || 0;
  const sure = await confirmWarning({
    title: '¿Borrar sede?',
    text:
      n > 0
        ? `Se borrará "${siteRecord.nombre}"; sus ${plural(n, 'máquina quedará', 'máquinas quedarán')} sin sede.`
        : `Se borrará "${siteRecord.nombre}".`,
    confirm: 'Sí, borrar',
  });
  if (!sure) return;
  const r = await runAction(button, () => apiPostMultipart('sedes.php', { action: 'delete', id: siteRecord.id }), { quiet: true });
  if (r === null) return;
  if (r.ok) {
    showToast('Sede eliminada', 'success');
    if (site === String(siteRecord.id)) site = '';
    reloadTargetChoices();
    renderDispositivos({ quiet: true });
  } else {
    showToast(noAnswer(r) ? 'Error de conexión al borrar la sede' : refusalText(r, 'No se pudo borrar la sede'), 'error');
  }
}

async function assignSelected(value, button) {
  if (selected.size === 0) return;
  if (value === '' || value === undefined) {
    showToast(targetChoices().sedes?.length ? 'Elige la sede a la que van.' : 'Primero crea una sede en "Sedes".', 'error');
    return;
  }
  const sedeId = value === 'ninguna' ? '' : value;
  const r = await runAction(
    button,
    () => apiPostMultipart('asignar_sede.php', { device_ids: JSON.stringify([...selected]), sede_id: sedeId }),
    { quiet: true }
  );
  if (r === null) return;
  if (r.ok) {
    showToast(r.body.message || 'Sede asignada', 'success');
    setSelection([]);
    resetAssignChoice();
    reloadTargetChoices();
    await renderDispositivos({ quiet: true });
  } else {
    showToast(noAnswer(r) ? 'Error de conexión al asignar la sede' : refusalText(r, 'No se pudo asignar la sede'), 'error');
  }
}

// "los 4 equipos de Sucursal Zona 10", for the command prompt.
function reachText(target) {
  const choices = targetChoices();
  const n = reachCount(target, choices) ?? 0;
  const names = new Map((choices.sedes ?? []).map((x) => [x.id, x.nombre]));
  if (target.mode === 'sedes') {
    const which = target.sedes.map((id) => names.get(id) ?? `Sede #${id}`).join(', ');
    return `${n === 1 ? 'el equipo' : `los ${n} equipos`} de ${which}`;
  }
  return n === 1 ? 'el equipo seleccionado' : `los ${n} equipos seleccionados`;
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
  command: (deviceId, comando, button) =>
    busy(button, async () => {
      const sent = await enviarComando(deviceId, comando);
      if (sent) refreshSoon();
      return sent;
    }),
  globalCommand: (comando, target, button) =>
    busy(button, async () => {
      const problem = targetProblem(target);
      if (problem) {
        showToast(problem, 'error');
        return false;
      }
      const sent = await enviarComandoGlobal(comando, { destino: targetPayload(target), reach: reachText(target) });
      if (sent) refreshSoon();
      return sent;
    }),
  selectionCommand: (comando, button) =>
    busy(button, async () => {
      const target = { mode: 'equipos', sedes: [], equipos: [...selected] };
      if (targetProblem(target)) return false;
      const sent = await enviarComandoGlobal(comando, { destino: targetPayload(target), reach: reachText(target) });
      if (sent) refreshSoon();
      return sent;
    }),
  filterSite: (value) => {
    site = String(value ?? '');
    showDevices(query, matching());
  },
  select: (deviceId, on) => {
    const next = new Set(selected);
    if (on) next.add(deviceId);
    else next.delete(deviceId);
    setSelection(next);
  },
  selectVisible: () => {
    const shown = matching();
    setSelection(new Set([...selected, ...(shown === null ? cache.map((d) => d.device_id) : shown)]));
  },
  clearSelection: () => setSelection([]),
  assign: (value, button) => assignSelected(value, button),
  createSite,
  renameSite,
  deleteSite,
  snapshot: (deviceId, name, button) =>
    busy(button, async () => {
      const shot = await pedirCaptura(deviceId);
      if (shot) renderSnapshot({ name, ...shot });
      return shot !== null;
    }),
  closeSnapshot: () => renderSnapshot(null),
  answer: (item, estado, button) =>
    busy(button, async () => {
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
    reloadTargetChoices();
  },
  start() {
    buildDevicesPanel(actions);
    const stopSites = followTargetChoices((choices) => {
      renderSites(choices, site);
      // A filter on a site that is gone shows every machine again.
      const shown = siteFilterValue();
      if (shown !== site) {
        site = shown;
        showDevices(query, matching());
      }
    });
    const stopPending = startSessionPoll(() => loadIntervenciones(), INTERVENTIONS_POLL_MS);
    // The fleet list is polled only while its panel is on screen.
    const stopDevices = startSessionPoll(async () => {
      if (isShown(byId('panel-dispositivos'))) await renderDispositivos({ quiet: true });
    }, DEVICES_POLL_MS);
    return () => {
      stopSites();
      stopPending();
      stopDevices();
      site = '';
      setSelection([]);
      resetGlobalTarget(everyone());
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
