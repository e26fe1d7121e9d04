// Damage that text picks up on its way through editors, copies and encodings,
// looked for in every file whose words reach a person: the page, the host's
// and the server's sources, the installer and the manual.
import fs from 'node:fs';
import path from 'node:path';

// Words that came out of a broken search-and-replace; each is wrong wherever
// it appears (a word boundary is not required: identifiers carry them too).
export const BAD_WORDS = [
  'Inicióar',
  'Menúsaje',
  'Menúú',
  'eéxito',
  // The product's name pasted over "Promociones".
  'las Rivevurerer',
  'Rivevurerer activas',
  'Rivevurerer seleccionadas',
];

const ACCENTED = 'áéíóúÁÉÍÓÚ';
const RULES = [
  { why: 'U+FFFD (a character lost in a conversion)', re: /\uFFFD/u },
  // UTF-8 read as Latin-1 and written again: "Ã³" for "ó", "Â¿" for "¿".
  { why: 'UTF-8 decoded twice', re: /Ã[\u0080-\u00BF]|Â[¡¿ºª°·]/u },
  { why: 'a doubled accented letter', re: /([áéíóúüñÁÉÍÓÚÜÑ])\1/u },
  // "eé", "oó"...: a letter and the same letter accented, as a replacement
  // that kept the old letter leaves it. Only "creé" and its kin are right.
  { why: 'a letter followed by itself accented', re: /(?<!cr|recr)(?:[aA][áÁ]|[eE][éÉ]|[iI][íÍ]|[oO][óÓ]|[uU][úÚ])/u },
  // A Spanish word carries one written accent at most.
  { why: 'two accents in one word', re: new RegExp(`[${ACCENTED}]\\p{L}*[${ACCENTED}]`, 'u') },
];

// Escapes are read as the characters they stand for, so that "\uFFFD" in a
// literal counts like the character itself.
function decodeEscapes(text) {
  return text
    .replace(/\\u\{([0-9a-fA-F]{1,6})\}/g, (_, h) => String.fromCodePoint(parseInt(h, 16)))
    .replace(/\\u([0-9a-fA-F]{4})/g, (_, h) => String.fromCharCode(parseInt(h, 16)))
    .replace(/&#x([0-9a-fA-F]+);/g, (_, h) => String.fromCodePoint(parseInt(h, 16)))
    .replace(/&#([0-9]+);/g, (_, d) => String.fromCodePoint(Number(d)))
    .replace(/\\xEF\\xBF\\xBD/gi, '\uFFFD');
}

// Every damaged spot of `text` as { line, why, excerpt }.
export function findDamage(text) {
  const found = [];
  decodeEscapes(text)
    .split('\n')
    .forEach((line, i) => {
      for (const { why, re } of RULES) {
        const m = line.match(re);
        if (m) found.push({ line: i + 1, why, excerpt: line.slice(Math.max(0, m.index - 20), m.index + 20).trim() });
      }
      for (const word of BAD_WORDS) {
        if (line.includes(word)) found.push({ line: i + 1, why: `known bad word "${word}"`, excerpt: word });
      }
    });
  return found;
}

// Folders and files of user-visible text, relative to the checkout.
export const CHECKED = [
  'web/index.html',
  'web/manifest.json',
  'web/sw.js',
  'web/src',
  'src',
  'server/api',
  'server/app',
  'server/realtime',
  'server/store',
  'server/manual',
];
const EXTENSIONS = new Set(['.js', '.mjs', '.html', '.json', '.cpp', '.h', '.in', '.nsi', '.rc', '.manifest']);

export function checkedFiles(root) {
  const out = [];
  const walk = (rel) => {
    const abs = path.join(root, rel);
    if (fs.statSync(abs).isDirectory()) {
      for (const name of fs.readdirSync(abs).sort()) walk(path.join(rel, name));
    } else if (EXTENSIONS.has(path.extname(rel)) || rel.endsWith('.rc.in')) {
      out.push(rel);
    }
  };
  CHECKED.forEach(walk);
  return out;
}
