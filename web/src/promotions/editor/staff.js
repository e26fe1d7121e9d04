// The promotion editor as a staff feature: the dialog opens on "Crear Nueva
// Promoción" and "Editar" (the EDIT_PROMOTION event), fills from a record,
// checks, and saves with or without pictures. After every stored save the
// list and the feed hear of the stored record (PROMOTIONS_CHANGED) and the
// feed fetches again. An edit names the version it was loaded at: when
// someone else saved the promotion meanwhile, the user reloads or overwrites.
import { apiGet, apiPostMultipart, apiPostMultipartWithProgress, noAnswer } from '../../api/client.js';
import { EDIT_PROMOTION, PROMOTIONS_CHANGED, emit, on } from '../../bus.js';
import { byId } from '../../dom.js';
import { showConfirm } from '../../dialogs/confirm.js';
import { showToast } from '../../dialogs/toast.js';
import { fetchPromotions } from '../../feed/fetchPromotions.js';
import { getActivePromos } from '../../feed/state.js';
import { getCurrentUser, getSessionGeneration, isCurrentSession } from '../../state/session.js';
import { saveVersioned } from '../../ui/versioned.js';
import { attachLabSearch } from '../laboratory/search.js';
import {
  filesChosen,
  processNextInQueue,
  queue,
  queueLine,
  resetQueue,
  saveBatch,
  saveCurrent,
  setBulkEnabled,
  setQueueListeners,
} from '../images/index.js';
import { checkForm, emptyForm, fieldsFromForm, formFromRecord, saveTarget } from './fields.js';
import { followTargetChoices, reloadTargetChoices } from '../../targets/choices.js';
import { everyone, targetField, targetFromRecord, targetProblem } from '../../targets/logic.js';
import { hideUploadProgress, showUploadProgress } from './progress.js';
import {
  buildEditorView,
  clearFileField,
  hideEditor,
  readForm,
  renderForm,
  renderQueueInfo,
  setBulk,
  setCounter,
  setSubmitEnabled,
  showEditor,
  view,
} from './view.js';

let labs = null;
let saving = false;
// Moves on each time the form is filled or emptied: a save that ends after
// another promotion was opened leaves that one alone.
let formTurn = 0;
// The stored version the form was filled from ('' for a new promotion).
let loadedVersion = '';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const looseId = (a, b) => a !== null && a !== undefined && String(a).trim() !== '' && String(a).trim() === String(b).trim();

function ensureView() {
  if (view()) return view();
  const v = buildEditorView({
    close: hideEditor,
    submit: () => {
      submitPromo().catch((err) => console.error('Guardar promoción:', err));
    },
    filesChosen: (files) => {
      const form = readForm();
      filesChosen(files, { editing: form.id !== '', bulk: view().bulk.checked }).catch((err) => console.error('Imágenes elegidas:', err));
      // The queue holds them now; the same files can be chosen again.
      clearFileField();
    },
    bulkChanged: (on) => setBulkEnabled(on),
  });
  if (!v) return null;
  labs = attachLabSearch({ input: v.labSearch, results: v.labResults, idField: v.labId, clearBtn: v.labClear });
  setQueueListeners({
    changed: () => renderQueueInfo(queueLine()),
    bulkChanged: (on) => setBulk(on),
  });
  return v;
}

function showForm(form, version = '', destino = null) {
  if (!ensureView()) return;
  formTurn += 1;
  loadedVersion = version === undefined || version === null ? '' : String(version);
  renderForm(form);
  view().target.setValue(destino ? targetFromRecord(destino) : everyone());
  labs.set(form.laboratorioId, form.laboratorioNombre);
  setBulk(false);
  resetQueue();
  setCounter(getActivePromos().length);
}

/** Empties the form for a new promotion (the dialog's visibility is left as it is). */
function resetPromoForm() {
  showForm(emptyForm());
}

/** Fills the form from a promotion record and shows the dialog. */
function populatePromoForm(promo) {
  showForm(formFromRecord(promo), promo && promo.version, promo && promo.destino);
  reloadTargetChoices();
  showEditor();
}

/** "Crear Nueva Promoción": an emptied form in the dialog. */
function openNewPromo() {
  resetPromoForm();
  reloadTargetChoices();
  showEditor();
}

async function fetchStored(id) {
  const r = await apiGet('promociones.php', { id });
  const record = r.ok && Array.isArray(r.body.promociones) ? r.body.promociones[0] || null : null;
  return { ...r, record };
}

// A save of the form through `post(version)`, with the conflict dialog when
// the promotion was saved elsewhere since it was loaded. "Recargar" fills
// the form with what is stored now.
function versionedSave(target, turn, post) {
  const id = target.extra.find(([k]) => k === 'id')?.[1];
  return saveVersioned({
    version: target.editing ? loadedVersion : '',
    send: post,
    current: async () => (await fetchStored(id)).record,
    reload: (fresh) => {
      fetchPromotions().catch((err) => console.error('Promociones:', err));
      if (turn === formTurn) populatePromoForm(fresh);
    },
  });
}

const withVersion = (body, version) => {
  if (version) body.set('version', version);
  return body;
};

/** Opens the dialog on promotion `id`: from the feed's list, else from the server. */
async function editPromo(id) {
  const known = getActivePromos().find((p) => p && looseId(p.id, id));
  if (known) {
    populatePromoForm(known);
    return true;
  }
  const gen = getSessionGeneration();
  const r = await fetchStored(id);
  if (!isCurrentSession(gen)) return false;
  if (r.record) {
    populatePromoForm(r.record);
    return true;
  }
  showToast(r.answered || !noAnswer(r) ? 'Promoción no encontrada' : 'Error de red al cargar promoción', 'error');
  return false;
}

// The list and the feed follow the stored record.
function announceSaved(promocion) {
  emit(PROMOTIONS_CHANGED, { reason: 'saved', promocion });
}

function afterSaved(editing, turn) {
  fetchPromotions().catch((err) => console.error('Promociones:', err));
  if (turn !== formTurn) return;
  hideEditor();
  resetPromoForm();
  // After an edit the list is where the change shows.
  if (editing) byId('tab-management')?.click();
}

async function saveWithoutFiles(parts, target, turn) {
  showUploadProgress(
    target.editing ? 'Actualizando Publicación...' : 'Guardando Publicación...',
    'Enviando información al servidor...',
    50,
    'Guardando...'
  );
  const body = new FormData();
  for (const [key, value] of parts) body.append(key, value);
  const r = await versionedSave(target, turn, (version) => apiPostMultipart(target.script, withVersion(body, version)));
  if (r.conflict) return;
  if (!r.ok) {
    hideUploadProgress();
    showToast(
      noAnswer(r) ? `Error de conexión: ${r.message || 'sin respuesta del servidor'}` : r.message || 'No se pudo guardar la promoción.',
      'error'
    );
    return;
  }
  showUploadProgress('¡Completado!', 'Publicación guardada exitosamente.', 100, 'Listo');
  await sleep(500);
  hideUploadProgress();
  if (r.message) showToast(r.message, 'success');
  // Saved all the same: what the server's check of the link found.
  if (r.body.aviso_enlace) showToast(`Aviso: ${r.body.aviso_enlace}`, 'warning');
  announceSaved(r.body.promocion ?? null);
  afterSaved(target.editing, turn);
}

async function saveWithFiles(parts, target, isCurrent, turn) {
  if (queue.isBatch()) {
    const { saved, failed, abandoned } = await saveBatch({ parts, script: target.script, isCurrent });
    if (saved.length > 0) {
      for (const promocion of saved) announceSaved(promocion);
    }
    if (abandoned) return;
    if (failed.length === 0) afterSaved(target.editing, turn);
    else if (saved.length > 0) fetchPromotions().catch((err) => console.error('Promociones:', err));
    return;
  }
  const r = await saveCurrent({
    parts,
    request: (body, options) =>
      versionedSave(target, turn, (version) => apiPostMultipartWithProgress(target.script, withVersion(body, version), options)),
  });
  if (!r.ok) return;
  announceSaved(r.promocion);
  if (r.remaining > 0 && turn === formTurn) {
    // The next file gets its own crop and its own save; the other fields stay.
    view().title.value = '';
    fetchPromotions().catch((err) => console.error('Promociones:', err));
    if (!queue.bulk) processNextInQueue().catch((err) => console.error('Cola de imágenes:', err));
    return;
  }
  afterSaved(target.editing, turn);
}

// The only pictures chosen were refused: saving now would store the
// promotion without the picture the user meant it to have.
function withoutRefusedPicture(form) {
  const names = queue.refused.join(', ');
  return form.id
    ? `No se pudo usar la imagen elegida (${names}). ¿Guardar los demás cambios sin cambiar la imagen?`
    : `No se pudo usar la imagen elegida (${names}). ¿Crear la promoción sin imagen?`;
}

/** The form's submit: checks, the field set, then the save with or without pictures. */
async function submitPromo({ refusedAccepted = false } = {}) {
  if (saving || !view()) return;
  const form = readForm();
  const destino = view().target.value();
  const problem = checkForm(form) ?? targetProblem(destino);
  if (problem) {
    showToast(problem, 'error');
    return;
  }
  if (!refusedAccepted && !queue.hasFiles() && queue.refused.length > 0) {
    showConfirm('Imagen no válida', withoutRefusedPicture(form), () => submitPromo({ refusedAccepted: true }));
    return;
  }
  const target = saveTarget(form, getCurrentUser());
  const parts = [...fieldsFromForm(form), ['destino', targetField(destino)], ...target.extra];
  const gen = getSessionGeneration();
  const isCurrent = () => isCurrentSession(gen);
  saving = true;
  setSubmitEnabled(false);
  try {
    const turn = formTurn;
    if (queue.hasFiles()) await saveWithFiles(parts, target, isCurrent, turn);
    else await saveWithoutFiles(parts, target, turn);
  } catch (err) {
    console.error('Guardar promoción:', err);
    hideUploadProgress();
    showToast(`Error de conexión: ${err && err.message ? err.message : err}`, 'error');
  } finally {
    saving = false;
    hideUploadProgress();
    setSubmitEnabled(true);
  }
}

function onEditPromotion(detail) {
  const id = detail ? detail.id : null;
  if (id === null || id === undefined || String(id).trim() === '') {
    openNewPromo();
    return;
  }
  editPromo(id).catch((err) => console.error('Abrir promoción:', err));
}

// The staff part (plugin/registry.js).
export default {
  feature: 'promotion-editor',
  start() {
    const v = ensureView();
    const off = on(EDIT_PROMOTION, onEditPromotion);
    const stopChoices = v ? followTargetChoices((choices) => v.target.setChoices(choices)) : () => {};
    return () => {
      off();
      stopChoices();
      hideEditor();
      hideUploadProgress();
      // Nothing of one staff member's draft is left for the next.
      if (view()) resetPromoForm();
    };
  },
};
