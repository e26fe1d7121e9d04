// The releases panel's rules: what a rollout card says and offers, and what
// widening and publishing send (never a narrower rollout).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  audienceLine,
  publishRollout,
  reasonLines,
  resultsLine,
  rolloutActions,
  rolloutOf,
  stateBadge,
  widening,
} from '../../../web/src/admin/releases/logic.js';

const release = (distribucion) => ({ id: 4, version: '1.8.0', distribucion });
const staged = rolloutOf(
  release({
    porcentaje: 10,
    destino: { sedes: [3], equipos: [] },
    estado: 'activa',
    max_fallos: 2,
    ofrecida: 14,
    equipos: 120,
    instaladas: 9,
    fallidas: 3,
    motivos: [
      { motivo: 'signature verification failed', equipos: 2 },
      { motivo: 'Sin espacio', equipos: 1 },
    ],
  })
);

describe('rollout card', () => {
  const sites = new Map([
    ['3', 'Sucursal Zona 10'],
    ['5', 'Centro'],
  ]);
  const cases = [
    [
      'staged, with a site',
      staged,
      'En curso · 10 %',
      'Ofrecida al 10 % de los equipos y a la sede Sucursal Zona 10: 14 de 120 equipos registrados.',
      ['widen', 'pause', 'withdraw'],
    ],
    [
      'only sites',
      rolloutOf(release({ porcentaje: 0, destino: { sedes: [3, 5], equipos: ['a'] }, estado: 'pausada', ofrecida: 1, equipos: 1 })),
      'En pausa',
      'Ofrecida a las sedes Sucursal Zona 10, Centro y a 1 equipo elegido: 1 de 1 equipo registrado.',
      ['widen', 'resume', 'withdraw'],
    ],
    [
      'stopped by failures at 100 %',
      rolloutOf(release({ porcentaje: 100, estado: 'detenida', ofrecida: 5, equipos: 5 })),
      'Detenida por fallos',
      'Ofrecida a todos los equipos: 5 de 5 equipos registrados.',
      ['resume', 'withdraw'],
    ],
    [
      'an older server sends no rollout: the whole fleet',
      rolloutOf({ id: 1, version: '1.0.0' }),
      'Para todos los equipos',
      'Ofrecida a todos los equipos: 0 de 0 equipos registrados.',
      ['pause', 'withdraw'],
    ],
  ];
  for (const [what, r, badge, audience, actions] of cases) {
    it(what, () => {
      assert.equal(stateBadge(r), badge);
      assert.equal(audienceLine(r, sites), audience);
      assert.deepEqual(rolloutActions(r), actions);
    });
  }
  it('results and reasons, most frequent first', () => {
    assert.equal(resultsLine(staged), 'Instalada en 9 · Falló en 3. Se detiene si fallan más de 2 equipos.');
    assert.deepEqual(reasonLines(staged), ['2 equipos: signature verification failed', '1 equipo: Sin espacio']);
    assert.equal(resultsLine(rolloutOf(release({ max_fallos: null }))), 'Instalada en 0 · Falló en 0.');
  });
});

describe('widening', () => {
  const cases = [
    ['a higher percentage', { porcentaje: '30', sedes: [] }, { fields: { porcentaje: '30' }, porcentaje: 30, nuevasSedes: [] }],
    [
      'another site keeps the ones in',
      { porcentaje: '10', sedes: [7] },
      { fields: { porcentaje: '10', destino: '{"sedes":[3,7],"equipos":[]}' }, porcentaje: 10, nuevasSedes: [7] },
    ],
    ['a lower percentage', { porcentaje: '5', sedes: [] }, { problem: 'El porcentaje solo puede subir: ahora es 10 %.' }],
    ['nothing wider', { porcentaje: '10', sedes: [3] }, { problem: 'Sube el porcentaje o elige otra sede para ampliarla.' }],
    ['not a number', { porcentaje: '20,5', sedes: [] }, { problem: 'El porcentaje debe ser un número entero de 0 a 100.' }],
    ['past 100', { porcentaje: '150', sedes: [] }, { problem: 'El porcentaje debe ser un número entero de 0 a 100.' }],
  ];
  for (const [what, choice, expected] of cases) it(what, () => assert.deepEqual(widening(staged, choice), expected));
});

describe('publishing', () => {
  const cases = [
    [
      'every workstation',
      { alcance: 'todos', porcentaje: '10', sedes: [3], maxFallos: '3' },
      { fields: { max_fallos: '3', porcentaje: '100' } },
    ],
    [
      'a share and sites',
      { alcance: 'parte', porcentaje: '10', sedes: [5, 3, 5], maxFallos: '' },
      { fields: { porcentaje: '10', destino: '{"sedes":[3,5],"equipos":[]}' } },
    ],
    [
      'only a site',
      { alcance: 'parte', porcentaje: '', sedes: [3], maxFallos: '0' },
      { fields: { max_fallos: '0', porcentaje: '0', destino: '{"sedes":[3],"equipos":[]}' } },
    ],
    [
      'nobody',
      { alcance: 'parte', porcentaje: '0', sedes: [], maxFallos: '' },
      { problem: 'Elige un porcentaje mayor que 0 o al menos una sede.' },
    ],
    ['a bad limit', { alcance: 'todos', maxFallos: '-1' }, { problem: 'El límite de fallos debe ser un número entero de 0 o más.' }],
  ];
  for (const [what, choice, expected] of cases) it(what, () => assert.deepEqual(publishRollout(choice), expected));
});
