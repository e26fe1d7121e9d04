// The Spanish of every user-visible file is free of the damage findDamage
// knows; the rules themselves are pinned by a table of samples.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkedFiles, findDamage } from './spanish-text.mjs';

const ROOT = process.env.ORBIA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('the rules tell damaged text from correct Spanish', () => {
  const cases = [
    ['¡Éxito!', false],
    ['¿Borrar promoción y sus archivos definitivamente?', false],
    ['Lo creé ayer; créeme, léelo.', false],
    ['Mensaje global enviado exitosamente', false],
    ['Menús del día, pingüino, leer, zoológico', false],
    ['\uFFFD\uFFFDéxito!', true],
    ["'Actualizaci\\uFFFDn publicada'", true],
    ['"\\xEF\\xBF\\xBD"', true],
    ['<p>&#xFFFD;</p>', true],
    ['Menúú Principal', true],
    ['Inicióar Sesión', true],
    ['Menúsaje', true],
    ['Recordatorio creado eéxitosamente', true],
    ['contraseÃ±a', true],
    ['Â¿Seguro?', true],
    ['acción rápidá', true],
  ];
  for (const [text, damaged] of cases) {
    assert.equal(findDamage(text).length > 0, damaged, `${text} ${damaged ? 'is' : 'is not'} damaged`);
  }
});

test('user-visible files hold no damaged Spanish', () => {
  const files = checkedFiles(ROOT);
  assert.ok(
    files.includes('web/index.html') &&
      files.includes('server/manual/index.html') &&
      files.includes('src/win32/installer/orbia.nsi') &&
      files.some((f) => f.startsWith('web/src/')) &&
      files.some((f) => f.startsWith('server/api/')),
    'every kind of file is checked'
  );
  const problems = [];
  for (const file of files) {
    for (const d of findDamage(fs.readFileSync(path.join(ROOT, file), 'utf8'))) {
      problems.push(`${file}:${d.line}: ${d.why}: ${d.excerpt}`);
    }
  }
  assert.deepEqual(problems, []);
});
