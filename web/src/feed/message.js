// Feed messages: chat-like bubbles appended to the history.
import { appendToHistory } from './history.js';
import { buildMedia, pictureReady } from './media.js';
import { buildActionMenu } from './actionMenu.js';
import { entryStyleSheet } from './entry.js';
import { sanitizeMarkup, sanitizedFragment } from './sanitize.js';

const BUBBLE_CLASS = {
  'bot-message':
    'relative w-full max-w-[94%] rounded-2xl rounded-tl-md border-l-[3px] border-emerald-500 bg-white dark:bg-neutral-800 text-neutral-800 dark:text-neutral-100 shadow-sm',
  'user-message': 'relative max-w-[85%] rounded-2xl rounded-tr-md bg-emerald-600 text-white shadow-sm',
};
const ROW_CLASS = {
  'bot-message': 'feed-message bot-message relative flex w-full justify-start',
  'user-message': 'feed-message user-message relative flex w-full justify-end',
};

let reducedMotion; // the media query, asked for at the first message
let entryStyled = false;

function motionReduced() {
  if (reducedMotion === undefined) {
    reducedMotion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
  }
  return reducedMotion?.matches === true;
}

// The entry is a CSS animation from a style sheet made once: it ends with
// the style that started it, where a script animation per message kept
// about 30 KiB alive for every message ever shown in WebKitGTK.
function styleEntry() {
  if (entryStyled) return true;
  if (typeof CSSStyleSheet !== 'function' || !Array.isArray(document.adoptedStyleSheets)) return false;
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(entryStyleSheet());
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  entryStyled = true;
  return true;
}

// The bubble enters, not the row: a row that moved would change how far the
// history scrolls on every pose, and the whole history would be laid out and
// painted again each time. The row clips its bubble only while it enters, so
// an open menu can reach past it afterwards.
function animateEntry(row, bubble) {
  if (motionReduced() || !styleEntry()) return;
  const settled = (event) => {
    if (event.target !== bubble) return;
    bubble.removeEventListener('animationend', settled);
    bubble.removeEventListener('animationcancel', settled);
    row.classList.remove('msg-entering');
  };
  bubble.addEventListener('animationend', settled);
  bubble.addEventListener('animationcancel', settled);
  row.classList.add('msg-entering');
}

const isGiven = (v) => v !== undefined && v !== null && v !== '';

/**
 * Appends one message to the feed and returns its element; a message with an
 * uploaded picture is placed once the picture is ready (feed/media.js).
 * `sender` is not shown. `text` is markup (sanitised here). The media, and for a promotion
 * its menu, come from the last five arguments; `imageSmall` is the server's
 * small feed copy of the picture, shown instead of the display copy when
 * given.
 */
export function addMessage(sender, text, typeClass, imageWebp, imageOriginal, promoId, urlExterna, imageSmall) {
  const kind = typeClass === 'user-message' ? 'user-message' : 'bot-message';
  const row = document.createElement('div');
  row.className = ROW_CLASS[kind];
  if (isGiven(promoId)) row.dataset.promoId = String(promoId);

  const bubble = document.createElement('div');
  bubble.className = BUBBLE_CLASS[kind];
  row.appendChild(bubble);

  const markup = text === undefined || text === null ? '' : String(text);
  if (markup.trim() !== '') {
    const body = document.createElement('div');
    body.className = 'msg-text overflow-hidden px-3.5 py-2.5 text-[13px] leading-relaxed break-words';
    body.appendChild(sanitizedFragment(markup));
    bubble.appendChild(body);
  }

  const media = buildMedia(imageWebp, imageOriginal, urlExterna, imageSmall);
  if (media) {
    // The bubble itself does not clip, so that an open menu can reach past a
    // short image; the media gets the bubble's inner corners instead.
    const holder = document.createElement('div');
    holder.className = 'msg-media relative';
    const clip = document.createElement('div');
    clip.className =
      bubble.childElementCount > 0
        ? 'overflow-hidden rounded-bl-[13px] rounded-br-2xl'
        : 'overflow-hidden rounded-bl-[13px] rounded-br-2xl rounded-tl-[3px] rounded-tr-2xl';
    clip.appendChild(media);
    holder.appendChild(clip);
    if (kind === 'bot-message' && isGiven(promoId)) {
      holder.appendChild(buildActionMenu(promoId, imageOriginal, urlExterna));
    }
    bubble.appendChild(holder);
  }

  appendToHistory(row, { ready: pictureReady(media), shown: () => animateEntry(row, bubble) });
  return row;
}

const LAB_CHIP_CLASS =
  'inline-block px-2 py-0.5 rounded-md bg-indigo-100 dark:bg-indigo-500/20 text-indigo-700 dark:text-indigo-300 text-[10px] font-semibold uppercase tracking-widest';
const PIN_BADGE =
  '<span class="inline-block px-1.5 py-0.5 mr-0.5 rounded bg-yellow-400 text-yellow-900 text-[10px] font-bold align-middle">??</span>';

const textOf = (v) => (v === undefined || v === null ? '' : String(v));

/** `text` as markup that shows exactly those characters. */
function asMarkupText(text) {
  const holder = document.createElement('span');
  holder.textContent = text;
  return holder.innerHTML;
}

/**
 * The text of a promotion's message: bold title (pinned ones with a badge),
 * a line break and the message, then the laboratory chip. Title and message
 * are staff markup, each cleaned on its own so one piece's stray tags cannot
 * swallow the next; a laboratory's name is plain text.
 */
function promoMessageText(p) {
  // Loose comparison on purpose: the server may send 1 or "1".
  // eslint-disable-next-line eqeqeq
  const pinned = p.fijada == 1;
  const title = sanitizeMarkup(textOf(p.titulo));
  let text = `<strong>${pinned ? `${PIN_BADGE} ` : ''}${title}</strong><br>${sanitizeMarkup(textOf(p.mensaje))}`;
  const lab = textOf(p.laboratorio_nombre);
  if (lab !== '') {
    text += `<div class="mt-2"><span class="${LAB_CHIP_CLASS}">${asMarkupText(lab)}</span></div>`;
  }
  return text;
}

/** Appends a promotion's message. */
export function addPromoMessage(p) {
  return addMessage('ORBIA', promoMessageText(p), 'bot-message', p.imagen_webp, p.imagen_original, p.id, p.url_externa, p.imagen_miniatura);
}
