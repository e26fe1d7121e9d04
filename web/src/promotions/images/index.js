// The editor's pictures: the queue of chosen files, the crop sequence, and
// the two ways of saving with files: a batch (one promotion per file, same
// settings) or one file per save, each after its own crop.
import { apiPostMultipartWithProgress, noAnswer } from '../../api/client.js';
import { showToast } from '../../dialogs/toast.js';
import { showCustomAlert } from '../../dialogs/alert.js';
import { hideUploadProgress, setUploadPercent, showUploadProgress } from '../editor/progress.js';
import { closeCrop, openCrop, setCropNotifier } from './cropDialog.js';
import { createQueue, refusalText, sniffImageType, takeFiles, titleFromFileName } from './queue.js';

const CROPPED_NAME = 'cropped.jpg';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const queue = createQueue();
let listeners = { changed: () => {}, bulkChanged: () => {} };

setCropNotifier(showToast);

/** `changed()` runs whenever the queue or its choice changes; `bulkChanged(on)` when a choice turns the batch on. */
export function setQueueListeners(next) {
  listeners = { ...listeners, ...next };
}

/** The queue line the editor shows under the file field. */
export function queueLine() {
  if (!queue.hasFiles()) return '';
  const pending = queue.files.slice(queue.index);
  if (queue.isBatch()) return `${pending.length} imágenes en cola: una publicación por imagen (${pending.map((f) => f.name).join(', ')})`;
  const file = queue.current();
  if (!file) return '';
  const how = queue.choice ? (queue.choice.cropped ? ' · recortada' : ' · tamaño original') : '';
  return `Imagen ${queue.index + 1} de ${queue.size}: ${file.name}${how}`;
}

const changed = () => listeners.changed();

/**
 * Brings the file at the queue's index into the crop dialog and applies the
 * choice made there. Answers when the dialog has been left.
 */
export async function processNextInQueue() {
  const file = queue.current();
  if (!file) {
    changed();
    return;
  }
  const outcome = await openCrop(file, { offerAllFull: queue.isFirstOfMany() });
  // The queue moved on meanwhile (emptied by a reset, a new choice of files).
  if (queue.current() !== file) return;
  switch (outcome.action) {
    case 'crop':
      queue.choose(outcome.blob, true);
      break;
    case 'full':
      queue.choose(file, false);
      break;
    case 'allFull':
      queue.choose(file, false);
      queue.bulk = true;
      listeners.bulkChanged(true);
      break;
    case 'cancel':
      // That file leaves the queue; the next one, if any, takes its turn.
      queue.dropCurrent();
      changed();
      if (queue.current()) await processNextInQueue();
      return;
    default:
      return;
  }
  changed();
}

// Why `file` cannot be used, or null: its first bytes must be a format the
// server takes and the browser must decode the whole picture, so a file that
// would open the crop tool on nothing, or fail only at the save, is refused
// as soon as it is chosen.
async function pictureProblem(file) {
  try {
    if (!sniffImageType(new Uint8Array(await file.slice(0, 16).arrayBuffer()))) return 'type';
    const bitmap = await createImageBitmap(file);
    bitmap.close();
    return null;
  } catch (err) {
    console.warn(`No se pudo abrir ${file.name}:`, err);
    return 'broken';
  }
}

// Moves on with every choice: the checks of an earlier one are dropped.
let choiceTurn = 0;

/**
 * The file field's change: starts a queue with the files that can be sent,
 * after checking each; those refused are told in one message. When none can
 * be used, the queue keeps what it held, or, empty, names them in
 * `queue.refused`. Answers when the checks are over.
 */
export async function filesChosen(files, { editing, bulk }) {
  const turn = ++choiceTurn;
  const { taken: sized, oversized, ignored } = takeFiles(files, { editing });
  if (sized.length === 0 && oversized.length === 0) return;
  const refusals = oversized.map((f) => refusalText('size', f));
  const taken = [];
  for (const f of sized) {
    const problem = await pictureProblem(f);
    if (turn !== choiceTurn) return;
    if (problem) refusals.push(refusalText(problem, f));
    else taken.push(f);
  }
  if (ignored.length > 0) showToast('Al editar una promoción se usa solo la primera imagen.', 'info');
  // A choice with nothing usable leaves the pictures already queued alone.
  if (taken.length > 0) queue.start(taken, bulk);
  else if (!queue.hasFiles()) queue.refused = [...oversized, ...sized].map((f) => f.name);
  if (refusals.length > 0) {
    const head = refusals.length === 1 ? 'No se puede usar esta imagen:' : 'No se pueden usar estas imágenes:';
    showCustomAlert(`${head}\n${refusals.map((t) => `• ${t}`).join('\n')}`, 'error');
  }
  changed();
  if (taken.length > 0) processNextInQueue().catch((err) => console.error('Cola de imágenes:', err));
}

export function setBulkEnabled(on) {
  queue.bulk = !!on;
  changed();
}

/** Empties the queue and closes the crop dialog. */
export function resetQueue() {
  queue.reset();
  closeCrop();
  changed();
}

// The save's text parts plus `imagen`, in order.
function formData(parts, titleFor, file, name) {
  const body = new FormData();
  for (const [key, value] of parts) {
    body.append(key, key === 'titulo' && String(value).trim() === '' ? titleFor : value);
  }
  body.append('imagen', file, name);
  return body;
}

const connectionText = (r) => `Error de conexión: ${r.message || 'sin respuesta del servidor'}`;
const refusedText = (r) => r.message || 'No se pudo guardar la promoción.';

/**
 * Path A: every pending file becomes a promotion of its own, one request at
 * a time. Files that fail stay queued, named with the server's text.
 * Answers { saved: [promocion...], failed: [{ file, text }] }.
 */
export async function saveBatch({ parts, script, isCurrent }) {
  const files = queue.files.slice(queue.index);
  const total = files.length;
  showUploadProgress('Subida Masiva', `Iniciando subida de ${total} imágenes...`, 5, `0/${total}`);
  const saved = [];
  const failed = [];
  for (let i = 0; i < total; i += 1) {
    if (!isCurrent()) return { saved, failed, abandoned: true };
    const file = files[i];
    showUploadProgress(
      `Subiendo publicación ${i + 1} de ${total}`,
      `Procesando: ${file.name}`,
      Math.round((i / total) * 100),
      `${i + 1}/${total}`
    );
    // The file as chosen, under its own name, whatever was chosen in the crop dialog.
    const body = formData(parts, titleFromFileName(file.name), file, file.name);
    const r = await apiPostMultipartWithProgress(script, body, {
      onProgress: (sent, size) => setUploadPercent(((i + sent / size) / total) * 100),
    });
    if (r.ok) {
      saved.push(r.body.promocion ?? null);
    } else {
      console.warn(`No se pudo subir ${file.name}:`, r.message);
      failed.push({ file, text: noAnswer(r) ? connectionText(r) : refusedText(r) });
    }
  }
  showUploadProgress('¡Completado!', `${saved.length} de ${total} imágenes subidas correctamente.`, 100, 'Listo');
  await sleep(600);
  hideUploadProgress();
  if (failed.length === 0) {
    showToast(`${saved.length} publicaciones creadas exitosamente.`, 'success');
    queue.reset();
  } else {
    // What failed stays queued, so a second save sends just those.
    queue.keepOnly(failed.map((f) => f.file));
    showCustomAlert(
      `${saved.length} de ${total} publicaciones creadas. No se subieron:\n${failed.map((f) => `• ${f.file.name}: ${f.text}`).join('\n')}`,
      'error'
    );
  }
  changed();
  return { saved, failed };
}

/**
 * Path B: the current file (its crop, or the file itself) as one save,
 * through `request(body, { onProgress })` (an answer with `conflict` was
 * settled in the conflict dialog). A refusal or no answer keeps the queue
 * where it is, crop included. Answers { ok, promocion, remaining }.
 */
export async function saveCurrent({ parts, request }) {
  const file = queue.current() || queue.files[0];
  showUploadProgress('Guardando Publicación...', 'Subiendo archivo e imagen optimizada...', 45, 'Subiendo...');
  const blob = queue.choice ? queue.choice.blob : file;
  const name = queue.choice ? CROPPED_NAME : file.name;
  const body = formData(parts, titleFromFileName(file.name), blob, name);
  const r = await request(body, {
    onProgress: (sent, size) => setUploadPercent(45 + (sent / size) * 50),
  });
  if (!r.ok) {
    hideUploadProgress();
    if (!r.conflict) showToast(noAnswer(r) ? connectionText(r) : refusedText(r), 'error');
    return { ok: false };
  }
  showUploadProgress('¡Completado!', 'Publicación guardada exitosamente.', 100, 'Listo');
  await sleep(500);
  hideUploadProgress();
  if (r.message) showToast(r.message, 'success');
  queue.advance();
  changed();
  return { ok: true, promocion: r.body.promocion ?? null, remaining: queue.remaining() };
}
