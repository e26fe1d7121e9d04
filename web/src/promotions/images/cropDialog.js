// The crop dialog "Ajustar Imagen": one picture at a time in the crop tool,
// and four ways out. `openCrop(file, { offerAllFull })` answers a promise of
//   { action: 'crop', blob }     "Aplicar Recorte": a JPEG of the crop area
//   { action: 'full' }           "Tamaño Completo"
//   { action: 'allFull' }        "Original a Todas"
//   { action: 'cancel' }         "Cancelar"
// or { action: 'closed' } when the dialog is closed from outside (logout).
import Cropper from 'cropperjs';
import { byId, hide, show } from '../../dom.js';
import { el } from '../../ui/el.js';
import { fitCrop } from './queue.js';

const BUTTON =
  'flex-1 min-w-[5.5rem] py-2 rounded-xl text-xs font-semibold transition-colors disabled:opacity-50 disabled:cursor-not-allowed';
const JPEG_QUALITY = 0.85;

let parts = null;
let session = null; // { cropper, url, resolve }

// The tool's style sheet ships beside the page; linked the first time the
// dialog opens, so the public page never loads it.
function linkStyleSheet() {
  if (document.getElementById('cropper-css')) return;
  document.head.append(el('link', { id: 'cropper-css', rel: 'stylesheet', href: 'vendor/cropper.min.css' }));
}

function build() {
  if (parts) return parts;
  const modal = byId('cropper-modal');
  if (!modal) return null;
  parts = {
    modal,
    image: el('img', { id: 'cropper-image', alt: '', class: 'block max-w-full' }),
    name: el('p', { id: 'cropper-file-name', class: 'text-[11px] text-neutral-400 truncate' }),
    full: el(
      'button',
      {
        type: 'button',
        id: 'cropper-full-btn',
        class: `${BUTTON} bg-neutral-100 dark:bg-neutral-800 hover:bg-neutral-200 dark:hover:bg-neutral-700 text-neutral-700 dark:text-neutral-200`,
      },
      'Tamaño Completo'
    ),
    allFull: el(
      'button',
      { type: 'button', id: 'cropper-all-full-btn', class: `${BUTTON} hidden bg-sky-600 hover:bg-sky-700 text-white` },
      'Original a Todas'
    ),
    cancel: el(
      'button',
      {
        type: 'button',
        id: 'cropper-cancel-btn',
        class: `${BUTTON} bg-neutral-100 dark:bg-neutral-800 hover:bg-neutral-200 dark:hover:bg-neutral-700 text-red-600 dark:text-red-400`,
      },
      'Cancelar'
    ),
    confirm: el(
      'button',
      {
        type: 'button',
        id: 'cropper-confirm-btn',
        class: `${BUTTON} bg-emerald-600 hover:bg-emerald-700 text-white shadow-md shadow-emerald-600/20`,
      },
      'Aplicar Recorte'
    ),
  };
  modal.replaceChildren(
    el(
      'div',
      {
        class:
          'modal-anim w-full max-w-lg rounded-3xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-2xl p-4 flex flex-col gap-3',
      },
      el('div', {}, el('h3', { class: 'text-base font-bold text-neutral-800 dark:text-white' }, 'Ajustar Imagen'), parts.name),
      el('div', { class: 'h-[50vh] w-full rounded-xl overflow-hidden bg-neutral-900' }, parts.image),
      el('div', { class: 'flex flex-wrap gap-2' }, parts.full, parts.allFull, parts.cancel, parts.confirm)
    )
  );
  parts.full.addEventListener('click', () => finish({ action: 'full' }, 'Usando tamaño original'));
  parts.allFull.addEventListener('click', () => finish({ action: 'allFull' }, 'Tamaño original aplicado a todas'));
  parts.cancel.addEventListener('click', () => finish({ action: 'cancel' }));
  parts.confirm.addEventListener('click', applyCrop);
  return parts;
}

let notify = () => {};

/** Where the dialog's toasts go (the page's showToast). */
export function setCropNotifier(fn) {
  notify = typeof fn === 'function' ? fn : () => {};
}

function setButtonsEnabled(enabled) {
  for (const b of [parts.full, parts.allFull, parts.cancel, parts.confirm]) b.disabled = !enabled;
}

// Hides the dialog, destroys the tool and releases the picture's address.
function teardown() {
  const s = session;
  session = null;
  if (!s) return null;
  hide(parts.modal);
  try {
    s.cropper.destroy();
  } catch (err) {
    console.warn('Recortador:', err);
  }
  parts.image.removeAttribute('src');
  URL.revokeObjectURL(s.url);
  return s;
}

function finish(outcome, toast) {
  const s = teardown();
  if (!s) return;
  if (toast) notify(toast, 'success');
  s.resolve(outcome);
}

function toJpeg(canvas) {
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', JPEG_QUALITY));
}

async function applyCrop() {
  const s = session;
  if (!s || !s.ready) return;
  // The crop area at its natural size, fitted inside the largest size a
  // display copy has; JPEG has no transparency, so it is drawn on white.
  const area = s.cropper.getData(true);
  if (!(area.width > 0 && area.height > 0)) return;
  const size = fitCrop(area.width, area.height);
  const canvas = s.cropper.getCroppedCanvas({
    width: size.width,
    height: size.height,
    fillColor: '#ffffff',
    imageSmoothingEnabled: true,
    imageSmoothingQuality: 'high',
  });
  if (!canvas) return;
  setButtonsEnabled(false);
  const blob = await toJpeg(canvas);
  // Release the drawing at once: a 12 MP crop holds tens of MiB.
  canvas.width = 0;
  canvas.height = 0;
  if (session !== s) return;
  if (!blob) {
    setButtonsEnabled(true);
    notify('No se pudo recortar la imagen.', 'error');
    return;
  }
  finish({ action: 'crop', blob }, 'Recorte aplicado');
}

/** Opens the dialog on `file`; see the top of this file for the answer. */
export function openCrop(file, { offerAllFull = false } = {}) {
  const p = build();
  if (!p) return Promise.resolve({ action: 'closed' });
  closeCrop();
  linkStyleSheet();
  p.name.textContent = file.name || '';
  p.allFull.classList.toggle('hidden', !offerAllFull);
  setButtonsEnabled(true);
  p.confirm.disabled = true; // until the tool is ready
  const url = URL.createObjectURL(file);
  p.image.src = url;
  show(p.modal);
  return new Promise((resolve) => {
    const s = { url, resolve, ready: false, cropper: null };
    session = s;
    s.cropper = new Cropper(p.image, {
      aspectRatio: NaN,
      viewMode: 1,
      ready() {
        if (session !== s) return;
        s.ready = true;
        p.confirm.disabled = false;
      },
    });
  });
}

/** Closes an open dialog without a choice. */
export function closeCrop() {
  const s = teardown();
  if (s) s.resolve({ action: 'closed' });
}
