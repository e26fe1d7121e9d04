// The statistics tab's pure rules: Guatemala's days, the CSV cells and the
// series with its empty buckets.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { csvCell, dayText, defaultRange, guatemalaDay, rangeProblem, seriesData } from '../../../web/src/admin/stats/logic.js';

test("days are Guatemala's: UTC-6", () => {
  assert.equal(guatemalaDay(Date.parse('2026-03-02T05:59:59Z')), '2026-03-01');
  assert.equal(guatemalaDay(Date.parse('2026-03-02T06:00:00Z')), '2026-03-02');
  assert.equal(dayText('2026-03-01'), '01/03/2026');
  assert.deepEqual(defaultRange(Date.parse('2026-03-02T12:00:00Z')), { desde: '2026-02-01', hasta: '2026-03-02' });
});

test('range checks', () => {
  for (const [desde, hasta, problem] of [
    ['2026-01-01', '2026-01-31', null],
    ['2026-01-01', '2026-01-01', null],
    ['2026-02-01', '2026-01-31', /anterior/],
    ['', '2026-01-31', /Elija/],
    ['2026-1-1', '2026-01-31', /Elija/],
  ]) {
    const got = rangeProblem(desde, hasta);
    if (problem === null) assert.equal(got, null);
    else assert.match(got, problem);
  }
});

test('CSV cells: quoting and formulas neutralised', () => {
  for (const [value, cell] of [
    ['Vitaminas', 'Vitaminas'],
    ['Uno, dos', '"Uno, dos"'],
    ['Jarabe "Tos"', '"Jarabe ""Tos"""'],
    ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['+502', "'+502"],
    ['-1', "'-1"],
    ['@suma', "'@suma"],
    [-3, '-3'],
    [7.5, '7.5'],
    [null, ''],
    ['línea\nnueva', '"línea\nnueva"'],
  ])
    assert.equal(csvCell(value), cell, String(value));
});

test('the series has every bucket of the range, zero where nothing was seen', () => {
  const answer = {
    intervalo: 'dia',
    desde: '2026-03-01T06:00:00Z',
    hasta: '2026-03-04T06:00:00Z',
    serie: [{ inicio: '2026-03-02T06:00:00Z', impresiones: 5 }],
  };
  const start = Date.parse(answer.desde) / 1000;
  assert.deepEqual(seriesData(answer), [
    [start, start + 86400, start + 172800],
    [0, 5, 0],
  ]);
  const day = { intervalo: 'hora', desde: '2026-03-01T06:00:00Z', hasta: '2026-03-02T06:00:00Z', serie: [] };
  assert.equal(seriesData(day)[0].length, 24);
});
