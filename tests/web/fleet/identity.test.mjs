// The device identity's pure rules: repair of disagreeing copies, the user
// code and the name the form accepts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { identityRepairs, makeUserCode, registrationName, NAME_MAX_CHARS } from '../../../web/src/fleet/identity.js';

const ID = '0b5e9c0e-7a9d-4c1b-8d1e-2f3a4b5c6d7e';
const OTHER = '9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d';
const none = { deviceId: null, pcId: null, deviceName: null, userName: null, userCode: null };

describe('identity repair', () => {
  const cases = [
    ['nothing stored: nothing to write', {}, {}],
    ['consistent: nothing to write', { deviceId: ID, pcId: ID, deviceName: 'Ana', userName: 'Ana' }, {}],
    ['copy missing: taken from the original', { deviceId: ID, deviceName: 'Ana' }, { orbia_pc_id: ID, orbia_user_name: 'Ana' }],
    ['original missing: taken back from the copy', { pcId: ID, userName: 'Ana' }, { orbia_device_id: ID, orbia_device_name: 'Ana' }],
    [
      'copies disagree: the original wins',
      { deviceId: ID, pcId: OTHER, deviceName: 'Ana', userName: 'Bea' },
      { orbia_pc_id: ID, orbia_user_name: 'Ana' },
    ],
  ];
  for (const [what, stored, fixes] of cases) {
    it(what, () => assert.deepEqual(identityRepairs({ ...none, ...stored }), fixes));
  }
});

describe('user code', () => {
  it('is the name without white space followed by five digits, across the whole range', () => {
    assert.equal(
      makeUserCode('Juan Pérez', () => 0),
      'JuanPérez10000'
    );
    assert.equal(
      makeUserCode(' Ana \t María  López ', () => 0.5),
      'AnaMaríaLópez55000'
    );
    assert.equal(
      makeUserCode('Juan Pérez', () => 0.9999999999),
      'JuanPérez99999'
    );
    for (let i = 0; i < 200; i += 1) assert.match(makeUserCode('Juan Pérez'), /^JuanPérez[1-9]\d{4}$/);
  });
});

describe('registration name', () => {
  const cases = [
    ['  Juan Pérez  ', 'Juan Pérez'],
    ['Al', 'Al'],
    [' A ', null],
    ['', null],
    ['é'.repeat(NAME_MAX_CHARS), 'é'.repeat(NAME_MAX_CHARS)],
    ['é'.repeat(NAME_MAX_CHARS + 1), null],
  ];
  for (const [typed, name] of cases) {
    it(`${JSON.stringify(typed).slice(0, 20)} -> ${name === null ? 'refused' : 'accepted'}`, () => {
      assert.equal(registrationName(typed), name);
    });
  }
  it('the longest name still gives a code the server accepts (100 characters)', () => {
    const code = makeUserCode('x'.repeat(NAME_MAX_CHARS));
    assert.equal([...code].length, 100);
  });
});
