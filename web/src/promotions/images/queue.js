// The queue of pictures chosen in the editor, without any document: which
// files are taken, which one is being cropped or saved next, the choice made
// for it, and whether they go as a batch. The editor's view and the crop
// dialog drive it; the save paths read it.

// The largest picture taken: what the server stores at most.
export const MAX_IMAGE_BYTES = 50 * 1024 * 1024;
// Crops are drawn at their natural size, scaled down in proportion to fit.
const CROP_MAX_WIDTH = 1920;
const CROP_MAX_HEIGHT = 1080;

// What the server takes, by the first bytes of the file (its name and the
// type the system gives it can lie: a text file renamed ".jpg").
const SIGNATURES = [
  ['jpg', [0xff, 0xd8, 0xff]],
  ['png', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]],
  ['gif', [0x47, 0x49, 0x46, 0x38]],
];

/** The picture format of a file from its first bytes: 'jpg', 'png', 'gif', 'webp', or null. */
export function sniffImageType(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
  for (const [kind, sig] of SIGNATURES) if (sig.every((v, i) => b[i] === v)) return kind;
  const ascii = (from, to) => String.fromCharCode(...b.subarray(from, to));
  if (b.length >= 12 && ascii(0, 4) === 'RIFF' && ascii(8, 12) === 'WEBP') return 'webp';
  return null;
}

const mebibytes = (bytes) => Math.round((bytes / (1024 * 1024)) * 10) / 10;

/** The Spanish text for a file refused when chosen: 'size', 'type' or 'broken'. */
export function refusalText(reason, file) {
  const name = String(file?.name ?? '');
  if (reason === 'size') return `${name} pesa ${mebibytes(file.size)} MB; el máximo por imagen es ${mebibytes(MAX_IMAGE_BYTES)} MB.`;
  if (reason === 'type') return `${name} no es una imagen (se aceptan JPG, PNG, WebP o GIF).`;
  return `${name} está dañada o incompleta y no se puede abrir.`;
}

/** A promotion title from a file name: without its last extension, "_" and "-" read as blanks. */
export function titleFromFileName(name) {
  const base = String(name ?? '').replace(/\.[^./\\]*$/, '');
  const title = base.replace(/[_-]/g, ' ');
  // A name that is all extension or separators still names something.
  return title.trim() === '' ? String(name ?? '') : title;
}

/** The size a crop of `width` x `height` is drawn at: natural, or fitted inside the maximum. */
export function fitCrop(width, height, maxWidth = CROP_MAX_WIDTH, maxHeight = CROP_MAX_HEIGHT) {
  const scale = Math.min(1, maxWidth / width, maxHeight / height);
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

/**
 * Splits the files chosen in the file field: `taken` in the order given
 * (over-large ones never enter the queue; while editing only the first
 * picture, since every file would change the same promotion), `oversized`
 * and `ignored` to tell the user about.
 */
export function takeFiles(files, { editing = false } = {}) {
  const all = Array.from(files || []);
  const oversized = all.filter((f) => f.size > MAX_IMAGE_BYTES);
  let taken = all.filter((f) => f.size <= MAX_IMAGE_BYTES);
  let ignored = [];
  if (editing && taken.length > 1) {
    ignored = taken.slice(1);
    taken = taken.slice(0, 1);
  }
  return { taken, oversized, ignored };
}

export function createQueue() {
  const q = {
    files: [],
    index: 0,
    bulk: false,
    // The choice for the current file: { blob, cropped } where `cropped` says
    // it was drawn by the crop tool (sent as "cropped.jpg"); null for none.
    choice: null,
    // Names of the files of the last choice that could not be used: a save
    // without pictures then asks first.
    refused: [],

    start(files, bulk) {
      q.files = Array.from(files);
      q.index = 0;
      q.bulk = !!bulk;
      q.choice = null;
      q.refused = [];
    },
    reset() {
      q.start([], false);
    },
    get size() {
      return q.files.length;
    },
    hasFiles() {
      return q.files.length > 0;
    },
    // The file in the crop dialog or next to be saved; past the end, none.
    current() {
      return q.index < q.files.length ? q.files[q.index] : null;
    },
    isFirstOfMany() {
      return q.index === 0 && q.files.length > 1;
    },
    // One promotion per file, all at once.
    isBatch() {
      return q.bulk && q.files.length > 1;
    },
    choose(blob, cropped) {
      q.choice = { blob, cropped: !!cropped };
    },
    // "Cancelar" in the crop dialog: that file leaves the queue; the next
    // one takes its place.
    dropCurrent() {
      if (q.index < q.files.length) q.files.splice(q.index, 1);
      q.choice = null;
    },
    // After a stored save of the current file.
    advance() {
      q.index += 1;
      q.choice = null;
    },
    remaining() {
      return Math.max(0, q.files.length - q.index);
    },
    // After a batch: only the files that failed stay, to be sent again.
    keepOnly(files) {
      q.start(files, q.bulk);
    },
  };
  return q;
}
