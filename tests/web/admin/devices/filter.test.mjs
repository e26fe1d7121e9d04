// The devices panel's pure rules: the search and the receipt line of a card.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  commandReceipt,
  deviceMatches,
  filterDevices,
  matchingIds,
  searchIndex,
  singleCommandOutcome,
} from '../../../../web/src/admin/devices/filter.js';

const FLEET = [
  { device_id: '0a1b-caja', nombre: 'Caja Norte', user_code: 'AnaLopez12345', estado: 'online' },
  { device_id: '9f9f-bodega', nombre: 'Bodega', user_code: null, estado: 'offline' },
  { device_id: 'c0de-sin', estado: 'offline' },
];

describe('device search', () => {
  // query -> ids found, in the server's order
  const cases = [
    ['', ['0a1b-caja', '9f9f-bodega', 'c0de-sin']],
    ['   ', ['0a1b-caja', '9f9f-bodega', 'c0de-sin']],
    ['caja', ['0a1b-caja']],
    ['  NORTE ', ['0a1b-caja']],
    ['analopez', ['0a1b-caja']],
    ['online', ['0a1b-caja']],
    ['offline', ['9f9f-bodega', 'c0de-sin']],
    ['line', ['0a1b-caja', '9f9f-bodega', 'c0de-sin']],
    ['9f9f', ['9f9f-bodega']],
    ['null', []],
    ['undefined', []],
    ['zzz', []],
  ];
  for (const [query, ids] of cases) {
    it(`"${query}" finds ${ids.length ? ids.join(', ') : 'nothing'}`, () => {
      assert.deepEqual(
        filterDevices(FLEET, query).map((d) => d.device_id),
        ids
      );
    });
  }
  it('an absent field never matches by its stand-in text', () => {
    assert.equal(deviceMatches({ device_id: 'x' }, 'sin nombre'), false);
  });
});

describe('receipt line', () => {
  const base = { comando: 'relaunch', enviado_por: 'ana', global: false, fecha: '14/12/2026 10:00', expira: '14/12/2026 10:10' };
  // state -> (text part, tone)
  const cases = [
    ['pendiente', 'Reiniciar — pendiente hasta 14/12/2026 10:10', 'amber'],
    ['entregado', 'Reiniciar — entregado', 'blue'],
    ['ejecutado', 'Reiniciar — ejecutado', 'emerald'],
    ['expirado', 'Reiniciar — expirado', 'neutral'],
  ];
  for (const [estado, part, tone] of cases) {
    it(`${estado} reads "${part}"`, () => {
      const r = commandReceipt({ ...base, estado });
      assert.equal(r.state, estado);
      assert.equal(r.tone, tone);
      assert.ok(r.text.startsWith(`Último comando: ${part}`), r.text);
      assert.ok(r.text.endsWith('· 14/12/2026 10:00 · ana'), r.text);
    });
  }
  it("a refusal carries the machine's reason, a global command says so", () => {
    const r = commandReceipt({
      ...base,
      comando: 'update',
      global: true,
      estado: 'rechazado',
      detalle: 'Ya hay una actualización en curso.',
    });
    assert.ok(
      r.text.startsWith('Último comando: Actualizar (a todas) — rechazado por el equipo: Ya hay una actualización en curso.'),
      r.text
    );
  });
  it('nothing for servers without receipts or unknown states', () => {
    for (const v of [undefined, null, {}, { comando: 'exit', estado: 'raro' }, 'texto']) assert.equal(commandReceipt(v), null);
  });
});

describe('what the sender is told', () => {
  const cases = [
    [{ alcanzados: 1, pendientes: 0 }, 'success', 'Comando enviado exitosamente'],
    // Connected to another server of the deployment, which delivers it: never "not connected".
    [
      { alcanzados: 1, pendientes: 0, en_otro_servidor: 1 },
      'success',
      'Comando enviado: el equipo está conectado a otro servidor, que se lo entrega.',
    ],
    [{ alcanzados: 0, pendientes: 1 }, 'info', 'El equipo no está conectado: recibirá el comando cuando se conecte, si no expira antes.'],
    [{ alcanzados: 0, pendientes: 0 }, 'error', 'El equipo no está conectado; el comando no se entregó.'],
  ];
  for (const [answer, type, text] of cases) {
    it(`${JSON.stringify(answer)} -> ${type}`, () => assert.deepEqual(singleCommandOutcome(answer), { text, type }));
  }
});

describe('search through the precomputed index', () => {
  const index = searchIndex(FLEET);
  // the index finds what the plain filter finds, for every query of a table
  for (const query of ['', 'caja', ' NORTE ', 'analopez', 'online', 'line', '9f9f', 'null', 'zzz', 'bodega\n9f9f']) {
    it(`"${query.replace('\n', '\\n')}"`, () => {
      const ids = matchingIds(FLEET, index, query);
      const plain = filterDevices(FLEET, query).map((d) => d.device_id);
      if (query.trim() === '') assert.equal(ids, null);
      else assert.deepEqual([...ids], query.includes('\n') ? [] : plain);
    });
  }
});

describe('site filter', () => {
  const fleet = [
    { device_id: 'z1', nombre: 'Caja 1', estado: 'online', sede_id: 4 },
    { device_id: 'z2', nombre: 'Caja 2', estado: 'offline', sede_id: 4 },
    { device_id: 'n1', nombre: 'Caja Norte', estado: 'online', sede_id: 7 },
    { device_id: 's1', nombre: 'Caja suelta', estado: 'online', sede_id: null },
  ];
  const index = searchIndex(fleet);
  // (query, site) -> ids shown; null: no filter at all
  const cases = [
    ['', '', null],
    ['', '4', ['z1', 'z2']],
    ['', 'ninguna', ['s1']],
    ['online', '4', ['z1']],
    ['norte', '4', []],
    ['caja', '', ['z1', 'z2', 'n1', 's1']],
  ];
  for (const [query, site, expected] of cases) {
    it(`"${query}" in site "${site}"`, () => {
      const ids = matchingIds(fleet, index, query, site);
      assert.deepEqual(ids === null ? null : [...ids], expected);
    });
  }
});
