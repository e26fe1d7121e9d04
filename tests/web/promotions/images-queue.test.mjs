// The picture queue without a document: titles from file names, the crop
// size, which chosen files are taken, and the queue's moves.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAX_IMAGE_BYTES,
  createQueue,
  fitCrop,
  refusalText,
  sniffImageType,
  takeFiles,
  titleFromFileName,
} from '../../../web/src/promotions/images/queue.js';
import { progressLook } from '../../../web/src/promotions/editor/progress.js';

const file = (name, size = 1000) => ({ name, size });

describe('titleFromFileName', () => {
  const cases = [
    ['oferta_julio-2.png', 'oferta julio 2'],
    ['promo.final.jpeg', 'promo.final'],
    ['sin extension', 'sin extension'],
    ['__a--b.webp', '  a  b'],
    ['.png', '.png'],
    ['-_.jpg', '-_.jpg'],
    ['Café Ñandú.JPG', 'Café Ñandú'],
  ];
  for (const [name, title] of cases)
    it(`${JSON.stringify(name)} -> ${JSON.stringify(title)}`, () => assert.equal(titleFromFileName(name), title));
});

describe('fitCrop', () => {
  const cases = [
    [[4000, 3000], { width: 1440, height: 1080 }],
    [[3000, 4000], { width: 810, height: 1080 }],
    [[5000, 1000], { width: 1920, height: 384 }],
    [[800, 600], { width: 800, height: 600 }],
    [[1920, 1080], { width: 1920, height: 1080 }],
  ];
  for (const [[w, h], out] of cases) it(`${w}x${h}`, () => assert.deepEqual(fitCrop(w, h), out));
});

describe('takeFiles', () => {
  const big = file('grande.jpg', 60 * 1024 * 1024);
  const edge = file('justo.jpg', MAX_IMAGE_BYTES);
  const over = file('pasado.jpg', MAX_IMAGE_BYTES + 1);
  it('drops files over 50 MiB and keeps the order of the rest', () => {
    const got = takeFiles([file('a.jpg'), big, edge, over, file('b.png')]);
    assert.deepEqual(
      got.taken.map((f) => f.name),
      ['a.jpg', 'justo.jpg', 'b.png']
    );
    assert.deepEqual(
      got.oversized.map((f) => f.name),
      ['grande.jpg', 'pasado.jpg']
    );
    assert.deepEqual(got.ignored, []);
  });
  it('while editing takes only the first file that can be sent', () => {
    const got = takeFiles([big, file('a.jpg'), file('b.jpg')], { editing: true });
    assert.deepEqual(
      got.taken.map((f) => f.name),
      ['a.jpg']
    );
    assert.deepEqual(
      got.ignored.map((f) => f.name),
      ['b.jpg']
    );
    assert.deepEqual(
      got.oversized.map((f) => f.name),
      ['grande.jpg']
    );
  });
  it('no files: nothing', () => assert.deepEqual(takeFiles(null), { taken: [], oversized: [], ignored: [] }));
});

describe('createQueue', () => {
  it('one file at a time: first of many, choice dropped on advance, end reached', () => {
    const q = createQueue();
    q.start([file('a'), file('b'), file('c')], false);
    assert.equal(q.isFirstOfMany(), true);
    assert.equal(q.isBatch(), false);
    q.choose('blob-a', true);
    q.advance();
    assert.equal(q.current().name, 'b');
    assert.equal(q.choice, null);
    assert.equal(q.isFirstOfMany(), false);
    q.advance();
    q.advance();
    assert.equal(q.current(), null);
    assert.equal(q.remaining(), 0);
  });
  it('"Cancelar" drops the current file and the next takes its place', () => {
    const q = createQueue();
    q.start([file('a'), file('b'), file('c')], true);
    q.choose('x', false);
    q.dropCurrent();
    assert.deepEqual(
      q.files.map((f) => f.name),
      ['b', 'c']
    );
    assert.equal(q.current().name, 'b');
    assert.equal(q.choice, null);
    assert.equal(q.isBatch(), true);
    q.dropCurrent();
    assert.equal(q.isBatch(), false, 'one file left is no batch');
  });
  it('a batch keeps only its failed files, still as a batch', () => {
    const q = createQueue();
    const files = [file('a'), file('b'), file('c')];
    q.start(files, true);
    q.keepOnly([files[1], files[2]]);
    assert.deepEqual(
      q.files.map((f) => f.name),
      ['b', 'c']
    );
    assert.equal(q.index, 0);
    assert.equal(q.isBatch(), true);
    q.reset();
    assert.equal(q.hasFiles(), false);
    assert.equal(q.bulk, false);
  });
});

describe('progressLook', () => {
  const cases = [
    [45, '45%', '45%'],
    [33.333, '33.333%', '33%'],
    [-5, '0%', '-5%'],
    [150, '100%', '150%'],
    ['x', '0%', '0%'],
  ];
  for (const [p, width, text] of cases) it(String(p), () => assert.deepEqual(progressLook(p), { width, text }));
});

describe('sniffImageType', () => {
  const bytes = (...parts) => Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
  const cases = [
    ['JPEG', bytes([0xff, 0xd8, 0xff, 0xe0, 0, 0x10]), 'jpg'],
    ['PNG', bytes([0x89], 'PNG', [0x0d, 0x0a, 0x1a, 0x0a, 0, 0]), 'png'],
    ['GIF', bytes('GIF89a'), 'gif'],
    ['WebP', bytes('RIFF', [0x24, 0, 0, 0], 'WEBPVP8 '), 'webp'],
    ['another RIFF (a WAV)', bytes('RIFF', [0x24, 0, 0, 0], 'WAVEfmt '), null],
    ['text renamed .jpg', bytes('Hola, esto es texto'), null],
    ['half a JPEG signature', bytes([0xff, 0xd8]), null],
    ['nothing', bytes(), null],
  ];
  for (const [what, b, kind] of cases) it(what, () => assert.equal(sniffImageType(b), kind));
});

describe('refusalText', () => {
  it('names the file and what is wrong, in Spanish', () => {
    assert.equal(refusalText('size', { name: 'a.jpg', size: 60 * 1024 * 1024 }), 'a.jpg pesa 60 MB; el máximo por imagen es 50 MB.');
    assert.equal(refusalText('type', { name: 'b.jpg' }), 'b.jpg no es una imagen (se aceptan JPG, PNG, WebP o GIF).');
    assert.equal(refusalText('broken', { name: 'c.png' }), 'c.png está dañada o incompleta y no se puede abrir.');
  });
});

describe('refused files', () => {
  it('a new choice or a reset forgets them', () => {
    const q = createQueue();
    q.refused = ['mala.jpg'];
    q.start([file('buena.jpg')], false);
    assert.deepEqual(q.refused, []);
    q.refused = ['mala.jpg'];
    q.reset();
    assert.deepEqual(q.refused, []);
  });
});
