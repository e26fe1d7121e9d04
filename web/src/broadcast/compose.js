// The composer's pure rules: what a send needs before anything leaves the
// page, the expiry as the server takes it, and how receipts read.
import { readingSeconds } from './reminders.js';

export const TEXT_EMPTY = 'Escribe un mensaje o adjunta una imagen.';
// The product's text, with its replacement character.
export const TEXT_NO_EXPIRY = 'Debes seleccionar una fecha de expiración';
export const TEXT_PAST_EXPIRY = 'La fecha de expiración ya pasó.';

// Whole number of a field, 0 when empty or not a number.
function wholeNumber(value) {
  const n = Number.parseInt(String(value ?? '').trim(), 10);
  return Number.isFinite(n) ? n : 0;
}

// The local date-and-time field's value as UTC ISO 8601 with milliseconds
// and "Z"; null when empty or unreadable.
export function expiryIso(localValue) {
  const text = String(localValue ?? '').trim();
  if (text === '') return null;
  const when = new Date(text);
  return Number.isNaN(when.getTime()) ? null : when.toISOString();
}

// Decides a send before anything is uploaded. Answers { error } (nothing
// leaves, the composer keeps its content) or { type, text, upload, ... }.
export function planSend({ type, text, hasImage, expiryValue, screenTime, globalSeconds, now = Date.now() }) {
  const kind = ['anuncio', 'global', 'recordatorio'].includes(type) ? type : 'anuncio';
  const message = String(text ?? '').trim();
  if (kind === 'anuncio') {
    // A quick announcement stays on this page: it needs text and uploads nothing.
    if (message === '') return { error: TEXT_EMPTY };
    return { type: kind, text: message, upload: false };
  }
  if (message === '' && !hasImage) return { error: TEXT_EMPTY };
  if (kind === 'global') {
    return { type: kind, text: message, upload: hasImage, seconds: Math.max(0, wholeNumber(globalSeconds)) };
  }
  const expiry = expiryIso(expiryValue);
  if (expiry === null) return { error: TEXT_NO_EXPIRY };
  if (Date.parse(expiry) <= now) return { error: TEXT_PAST_EXPIRY };
  return { type: kind, text: message, upload: hasImage, expiry, seconds: readingSeconds(wholeNumber(screenTime)) };
}

// "visto por N de M equipos", and how many kept it on screen for its
// whole reading time.
export function receiptLine(item) {
  const seen = Number(item.vistos) || 0;
  const of = Number(item.destinatarios) || 0;
  const read = Number(item.leidos) || 0;
  let line = `visto por ${seen} de ${of} equipos`;
  if (read > 0) line += ` · ${read} con lectura completa`;
  return line;
}
