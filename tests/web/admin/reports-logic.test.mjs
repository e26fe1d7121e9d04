// Report review rules: the badge count, the actions by state, the reason
// and author lines and the body every action sends.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { actionBody, autorLine, motivoLine, reportActions, unresolvedCount } from '../../../web/src/admin/reports/logic.js';

describe('badge count', () => {
  const cases = [
    ['empty list', [], 0],
    ['every report solved', ['resuelto', 'resuelto'], 0],
    ['mixed states', ['nuevo', 'pendiente_revision', 'resuelto', 'archivado'], 3],
    ['an unknown word counts as not solved', ['otro'], 1],
  ];
  for (const [what, states, expected] of cases) {
    it(what, () => assert.equal(unresolvedCount(states.map((s, i) => ({ id: i, reporte_estado: s }))), expected));
  }
});

describe('actions by state', () => {
  const cases = [
    ['nuevo', ['proceder']],
    ['pendiente_revision', ['solucionar', 'rechazar']],
    ['resuelto', []],
    ['cualquier', []],
    [undefined, []],
  ];
  for (const [estado, expected] of cases) it(`${estado}`, () => assert.deepEqual(reportActions(estado), expected));
});

describe('lines', () => {
  const cases = [
    [{ motivo: 'Otro', motivo_otro: 'Precio viejo' }, 'Motivo: Otro - Precio viejo'],
    [{ motivo: 'Imagen Incorrecta', motivo_otro: '' }, 'Motivo: Imagen Incorrecta'],
    [{ motivo: 'Imagen Incorrecta', motivo_otro: null }, 'Motivo: Imagen Incorrecta'],
    [{ motivo: '<img src=x onerror=alert(1)>', motivo_otro: 'a\nb' }, 'Motivo: <img src=x onerror=alert(1)> - a\nb'],
  ];
  for (const [r, expected] of cases) it(JSON.stringify(r), () => assert.equal(motivoLine(r), expected));
  it('author and promotion state', () => {
    assert.equal(autorLine({ autor_nombre: 'ana', promocion_estado: 'activa' }), 'Autor: ana | Estado: activa');
  });
});

it('every action sends the report id as text and the requester', () => {
  assert.deepEqual(actionBody({ id: 4 }, 17), { requester_id: 4, reporte_id: '17' });
  assert.deepEqual(actionBody({ id: 4 }, '9', { motivo: ' ' }), { requester_id: 4, reporte_id: '9', motivo: ' ' });
});
