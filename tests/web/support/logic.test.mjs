// Support ticket rules: the photo limit, the fields sent, which photo
// addresses may be opened, and what a ticket card shows.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAX_PHOTO_BYTES,
  OWN_TICKETS_MAX,
  newAnswers,
  openablePhoto,
  photoTooLarge,
  ticketCard,
  ticketFields,
  withFiledTicket,
} from '../../../web/src/support/logic.js';

describe('photo limit', () => {
  const cases = [
    [null, false],
    [{ size: 0 }, false],
    [{ size: 5242880 }, false],
    [{ size: 5242881 }, true],
  ];
  for (const [file, expected] of cases) it(JSON.stringify(file), () => assert.equal(photoTooLarge(file), expected));
  it('is 5 MiB', () => assert.equal(MAX_PHOTO_BYTES, 5242880));
});

describe('fields', () => {
  it('no foto field without a photo', () => {
    assert.deepEqual(Object.keys(ticketFields({ nombre: 'a', descripcion: 'b', foto: null })), ['nombre', 'descripcion']);
  });
  it('the photo goes as foto', () => {
    const foto = { size: 3 };
    assert.equal(ticketFields({ nombre: 'a', descripcion: 'b', foto }).foto, foto);
  });
});

describe('openable photo addresses', () => {
  const cases = [
    ['https://x.org/a.png', 'https://x.org/a.png'],
    ['http://127.0.0.1:8/orbia/api/uploads/t.jpg', 'http://127.0.0.1:8/orbia/api/uploads/t.jpg'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:image/png;base64,AA', null],
    ['orbia://app/index.html', null],
    ['/relativo.png', null],
    ['', null],
    [undefined, null],
  ];
  for (const [url, expected] of cases) it(`${url}`, () => assert.equal(openablePhoto(url), expected));
});

describe('card', () => {
  it('a new ticket', () => {
    assert.deepEqual(
      ticketCard({ id: 3, nombre: '<b>Ana</b>', descripcion: 'l1\nl2', estado: 'nuevo', fecha: '2026-12-14T16:00:00Z', foto_url: '' }),
      {
        id: 3,
        de: 'De: <b>Ana</b>',
        estado: 'NUEVO',
        nuevo: true,
        fecha: 'Fecha: 14/12/2026 10:00',
        descripcion: 'l1\nl2',
        foto: null,
        respuesta: null,
      }
    );
  });
  it('an answered ticket shows its answer', () => {
    assert.equal(ticketCard({ id: 5, estado: 'resuelto', respuesta: 'Hecho' }).respuesta, 'Hecho');
    assert.equal(ticketCard({ id: 5, estado: 'resuelto', respuesta: '' }).respuesta, null);
  });
  it('a solved ticket offers no button and keeps a web photo', () => {
    const card = ticketCard({ id: 4, nombre: 'b', descripcion: '', estado: 'resuelto', fecha: '', foto_url: 'https://x.org/f.jpg' });
    assert.equal(card.nuevo, false);
    assert.equal(card.estado, 'RESUELTO');
    assert.equal(card.foto, 'https://x.org/f.jpg');
  });
});

describe('tickets filed here', () => {
  it('the newest first, each once, at most the limit', () => {
    let kept = [];
    for (let id = 1; id <= OWN_TICKETS_MAX + 3; id += 1) kept = withFiledTicket(kept, { id, clave: `k${id}`, nombre: 'Caja' });
    assert.equal(kept.length, OWN_TICKETS_MAX);
    assert.equal(kept[0].id, OWN_TICKETS_MAX + 3);
    kept = withFiledTicket(kept, { id: 10, clave: 'k10', nombre: 'Caja' });
    assert.deepEqual(kept.filter((t) => t.id === 10).length, 1);
    assert.equal(kept[0].id, 10);
  });

  it('an answer is new once: then, only when it was answered again', () => {
    const kept = [
      { id: 1, clave: 'a', visto: null },
      { id: 2, clave: 'b', visto: null },
      { id: 3, clave: 'c', visto: null },
    ];
    const fetched = [
      { id: 1, respuesta: 'Hecho', respondido: '2027-01-02 10:00:00' },
      { id: 2, respuesta: null, respondido: null },
    ];
    const first = newAnswers(kept, fetched);
    assert.deepEqual(
      first.fresh.map((t) => t.id),
      [1]
    );
    assert.deepEqual(
      first.kept.map((t) => t.visto),
      ['2027-01-02 10:00:00', null, null]
    );
    assert.deepEqual(newAnswers(first.kept, fetched).fresh, []);
    const again = newAnswers(first.kept, [{ id: 1, respuesta: 'Revisado otra vez', respondido: '2027-01-02 11:00:00' }]);
    assert.deepEqual(
      again.fresh.map((t) => t.respuesta),
      ['Revisado otra vez']
    );
  });
});
