// The target pickers' pure rules: a stored target read back, what travels
// to the API and the relay, what is refused before sending, and how many
// workstations a target reaches.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  describeTarget,
  matchingDevices,
  reachCount,
  reachLine,
  sentToText,
  targetField,
  targetFromRecord,
  targetPayload,
  targetProblem,
} from '../../../web/src/targets/logic.js';

const CHOICES = {
  sedes: [
    { id: 1, nombre: 'Sucursal Zona 10', equipos: 2 },
    { id: 2, nombre: 'Sucursal Ñuñoa', equipos: 1 },
    { id: 3, nombre: 'Vacía', equipos: 0 },
  ],
  equipos: [
    { device_id: 'a', nombre: 'Caja 1', sede_id: 1 },
    { device_id: 'b', nombre: 'Caja 2', sede_id: 1 },
    { device_id: 'c', nombre: 'Bodega', sede_id: 2 },
    { device_id: 'd', nombre: 'Suelta', sede_id: null },
  ],
};

describe('targets', () => {
  it('reads stored targets, absent or odd ones as every workstation', () => {
    const cases = [
      [undefined, { mode: 'todos', sedes: [], equipos: [] }],
      [
        { sedes: [], equipos: [] },
        { mode: 'todos', sedes: [], equipos: [] },
      ],
      [{ sedes: [2, '1', 0, 'x'] }, { mode: 'sedes', sedes: [2, 1], equipos: [] }],
      [{ equipos: ['a', '', 5] }, { mode: 'equipos', sedes: [], equipos: ['a'] }],
      // Both kept: shown as sites, the named workstations stay in what is sent.
      [
        { sedes: [1], equipos: ['d'] },
        { mode: 'sedes', sedes: [1], equipos: ['d'] },
      ],
    ];
    for (const [stored, state] of cases) assert.deepEqual(targetFromRecord(stored), state, JSON.stringify(stored));
  });

  it('sends every workstation as null / "todos", never an empty target', () => {
    const cases = [
      [{ mode: 'todos', sedes: [1], equipos: ['a'] }, null, 'todos', null],
      [{ mode: 'sedes', sedes: [], equipos: [] }, { sedes: [], equipos: [] }, '{"sedes":[],"equipos":[]}', 'Elige al menos una sede.'],
      [{ mode: 'sedes', sedes: [1], equipos: ['d'] }, { sedes: [1], equipos: ['d'] }, '{"sedes":[1],"equipos":["d"]}', null],
      // Sites ticked before switching to workstations are not sent.
      [{ mode: 'equipos', sedes: [1], equipos: ['c'] }, { sedes: [], equipos: ['c'] }, '{"sedes":[],"equipos":["c"]}', null],
      [{ mode: 'equipos', sedes: [1], equipos: [] }, { sedes: [], equipos: [] }, '{"sedes":[],"equipos":[]}', 'Elige al menos un equipo.'],
    ];
    for (const [state, payload, field, problem] of cases) {
      assert.deepEqual(targetPayload(state), payload);
      assert.equal(targetField(state), field);
      assert.equal(targetProblem(state), problem);
    }
  });

  it('counts each reached workstation once and says so', () => {
    assert.equal(reachCount({ mode: 'sedes', sedes: [1], equipos: ['a', 'd'] }, CHOICES), 3);
    assert.equal(reachCount({ mode: 'todos', sedes: [], equipos: [] }, CHOICES), null);
    assert.equal(reachLine({ mode: 'sedes', sedes: [3], equipos: [] }, CHOICES), 'Ningún equipo registrado está en este destino.');
    assert.equal(reachLine({ mode: 'equipos', sedes: [], equipos: ['c'] }, CHOICES), 'Llegará a 1 equipo.');
    assert.deepEqual(describeTarget({ sedes: [1, 2, 9], equipos: ['d'] }, CHOICES), {
      text: 'Solo 3 sedes y 1 equipo',
      title: 'Sucursal Zona 10, Sucursal Ñuñoa',
    });
    assert.deepEqual(describeTarget({ equipos: ['a'] }, CHOICES), { text: 'Solo 1 equipo', title: '' });
    assert.equal(describeTarget(undefined, CHOICES), null);
  });

  it('tells the sender what a send reached, naming what another server delivers', () => {
    const cases = [
      ['Mensaje', { alcanzados: 3 }, 'Mensaje enviado a 3 equipos conectados'],
      ['Comando', { alcanzados: 1, pendientes: 2 }, 'Comando enviado a 1 equipo conectado'],
      ['Comando', { alcanzados: 0, pendientes: 4 }, 'Comando enviado a 0 equipos conectados'],
      ['Mensaje', { alcanzados: 5, en_otro_servidor: 2 }, 'Mensaje enviado a 5 equipos conectados (2 a través de otro servidor)'],
      ['Comando', { alcanzados: 1, en_otro_servidor: 1 }, 'Comando enviado a 1 equipo conectado (1 a través de otro servidor)'],
      // An older relay's answer, or none at all.
      ['Mensaje', {}, 'Mensaje enviado a 0 equipos conectados'],
    ];
    for (const [what, answer, text] of cases) assert.equal(sentToText(what, answer), text, JSON.stringify(answer));
  });

  it('finds workstations by name, id or site, accents and case aside', () => {
    const ids = (q) => matchingDevices(CHOICES, q).map((d) => d.device_id);
    assert.deepEqual(ids(''), ['a', 'b', 'c', 'd']);
    assert.deepEqual(ids('nunoa'), ['c']);
    assert.deepEqual(ids('CAJA'), ['a', 'b']);
    assert.deepEqual(ids('zona 10'), ['a', 'b']);
  });
});
