// The users and laboratories panels' rules under node.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  TEXT_NO_CHANGE,
  TEXT_SHORT_PASSWORD,
  canChangeRole,
  canDeleteUser,
  roleTag,
  userChange,
} from '../../../web/src/admin/users/rules.js';
import { laboratoryName, registeredBy } from '../../../web/src/admin/laboratories/rules.js';

describe('user rows', () => {
  const admin = { id: 1, role: 'administrador' };
  const cases = [
    { what: 'an administrator on another account', viewer: admin, row: { id: 2 }, want: true },
    { what: 'an administrator on their own row', viewer: admin, row: { id: 1 }, want: false },
    { what: 'own row with the id as text', viewer: admin, row: { id: '1' }, want: false },
    { what: 'a moderator', viewer: { id: 3, role: 'moderador' }, row: { id: 2 }, want: false },
    { what: 'nobody logged in', viewer: null, row: { id: 2 }, want: false },
  ];
  for (const c of cases) it(c.what, () => assert.equal(canDeleteUser(c.viewer, c.row), c.want));

  it('tags administrators indigo and every other role blue, in capitals', () => {
    assert.deepEqual(roleTag('administrador'), { text: 'ADMINISTRADOR', tone: 'indigo' });
    assert.deepEqual(roleTag('moderador'), { text: 'MODERADOR', tone: 'blue' });
    assert.deepEqual(roleTag('otro'), { text: 'OTRO', tone: 'blue' });
  });
});

describe('laboratories', () => {
  it('names who registered it, or "Sistema"', () => {
    assert.equal(registeredBy({ registrado_por: 'ana' }), 'Registrado por: ana');
    for (const v of [undefined, null, '', '  ']) assert.equal(registeredBy({ registrado_por: v }), 'Registrado por: Sistema');
  });

  it('sends the trimmed name; a blank one sends nothing', () => {
    assert.equal(laboratoryName('  Ábaco  '), 'Ábaco');
    assert.equal(laboratoryName('   '), null);
    assert.equal(laboratoryName(undefined), null);
  });
});

describe('user edits', () => {
  const row = { id: 2, role: 'moderador' };
  const cases = [
    { what: 'a new role', input: { role: 'administrador', password: '' }, want: { fields: { role: 'administrador' } } },
    {
      what: 'a new password of 8 characters',
      input: { role: 'moderador', password: 'ñandú-12' },
      want: { fields: { password: 'ñandú-12' } },
    },
    {
      what: 'both',
      input: { role: 'administrador', password: 'clave-larga' },
      want: { fields: { role: 'administrador', password: 'clave-larga' } },
    },
    { what: 'nothing changed', input: { role: 'moderador', password: '' }, want: { problem: TEXT_NO_CHANGE } },
    { what: 'the role locked (own account) and no password', input: { role: null, password: '' }, want: { problem: TEXT_NO_CHANGE } },
    {
      what: 'a short password (counted in characters)',
      input: { role: 'moderador', password: 'ñandú12' },
      want: { problem: TEXT_SHORT_PASSWORD },
    },
  ];
  for (const c of cases) it(c.what, () => assert.deepEqual(userChange(row, c.input), c.want));

  it('the role of one’s own account cannot be changed', () => {
    const admin = { id: 1, role: 'administrador' };
    assert.equal(canChangeRole(admin, { id: '1' }), false);
    assert.equal(canChangeRole(admin, { id: 2 }), true);
  });
});
