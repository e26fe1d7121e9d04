// The schedule explainer's words and its 14-day strip, against fixed
// instants in Guatemala; the strip is checked day by day against the feed's
// own filter, so the two cannot disagree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SOURCE_DIR } from '../../lib/deps.mjs';

const { explainSchedule, HEADING_HIDDEN, HEADING_SHOWN, TEXT_UNREADABLE } = await import(
  `${SOURCE_DIR}/web/src/promotions/explain/explain.js`
);
const { filterVisiblePromos } = await import(`${SOURCE_DIR}/web/src/feed/schedule.js`);

// Guatemala keeps UTC-6 all year.
const gt = (date, time = '12:00') => new Date(`${date}T${time}:00-06:00`);

// [label, record, day (Guatemala), time, visible, reason]
const CASES = [
  ['no limits', {}, '2027-01-05', '12:00', true, 'Se muestra todos los días: no tiene fechas ni días elegidos.'],
  [
    'inside a range of one month',
    { fecha_inicio: '2027-01-01', fecha_fin: '2027-01-15' },
    '2027-01-05',
    '12:00',
    true,
    'Se muestra: hoy está dentro del rango 1–15 de enero.',
  ],
  [
    'last day of the range, late at night',
    { fecha_inicio: '2027-01-01', fecha_fin: '2027-01-15 23:59:59' },
    '2027-01-15',
    '23:30',
    true,
    'Se muestra: hoy está dentro del rango 1–15 de enero.',
  ],
  [
    'the day after, already in UTC',
    { fecha_inicio: '2027-01-01', fecha_fin: '2027-01-15' },
    '2027-01-16',
    '00:10',
    false,
    'No se muestra: el rango 1–15 de enero ya terminó.',
  ],
  [
    'a range across the year',
    { fecha_inicio: '2026-12-20', fecha_fin: '2027-01-10' },
    '2027-01-05',
    '12:00',
    true,
    'Se muestra: hoy está dentro del rango 20 de diciembre de 2026 – 10 de enero.',
  ],
  [
    'a range in another year',
    { fecha_inicio: '2028-02-01', fecha_fin: '2028-03-01' },
    '2027-01-05',
    '12:00',
    false,
    'No se muestra: el rango 1 de febrero – 1 de marzo de 2028 aún no empieza.',
  ],
  ['only a start, not yet', { fecha_inicio: '2027-03-01' }, '2027-01-05', '12:00', false, 'No se muestra: empieza el 1 de marzo.'],
  [
    'only a start, reached',
    { fecha_inicio: '2027-01-05' },
    '2027-01-05',
    '00:00',
    true,
    'Se muestra: hoy está dentro del rango que empieza el 5 de enero (sin fecha de fin).',
  ],
  ['only an end, passed', { fecha_fin: '2026-12-31' }, '2027-01-05', '12:00', false, 'No se muestra: terminó el 31 de diciembre de 2026.'],
  [
    'several ranges, a later one ahead',
    { multiples_fechas: '[{"inicio":"2026-12-01","fin":"2026-12-10"},{"inicio":"2027-02-01","fin":"2027-02-05"},{"inicio":"2027-01-20"}]' },
    '2027-01-05',
    '12:00',
    false,
    'No se muestra: hoy no está en ninguno de sus 3 rangos de fechas; el próximo empieza el 20 de enero.',
  ],
  [
    'several ranges, all over',
    { fecha_inicio: '2026-01-01', fecha_fin: '2026-01-31', fecha_inicio2: '2026-06-01', fecha_fin2: '2026-06-30' },
    '2027-01-05',
    '12:00',
    false,
    'No se muestra: hoy no está en ninguno de sus 2 rangos de fechas, y todos ya terminaron.',
  ],
  [
    'the second listed range holds today',
    { multiples_fechas: '[{"inicio":"2026-12-01","fin":"2026-12-10"},{"inicio":"2027-01-01","fin":"2027-01-31"}]' },
    '2027-01-05',
    '12:00',
    true,
    'Se muestra: hoy está dentro del rango 1–31 de enero.',
  ],
  [
    'a range that holds, on a day not chosen',
    { fecha_inicio: '2027-01-01', fecha_fin: '2027-01-15', dias_semana: '1,3' },
    '2027-01-05',
    '12:00',
    false,
    'No se muestra: los martes no están entre los días elegidos.',
  ],
  [
    'a range and a chosen day',
    { fecha_inicio: '2027-01-01', fecha_fin: '2027-01-15', dias_semana: '2' },
    '2027-01-05',
    '12:00',
    true,
    'Se muestra: hoy está dentro del rango 1–15 de enero y los martes están entre los días elegidos.',
  ],
  ['days only: Sunday', { dias_semana: '7' }, '2027-01-10', '12:00', true, 'Se muestra: los domingos están entre los días elegidos.'],
  [
    'quarter not chosen',
    { modo_programacion: 'trimestre', meses: 'q2, Q4' },
    '2027-01-05',
    '12:00',
    false,
    'No se muestra: hoy es del trimestre Q1 (enero a marzo), que no está entre los elegidos (Q2, Q4).',
  ],
  [
    'quarter chosen, dates ignored',
    { modo_programacion: 'trimestre', meses: 'Q1', fecha_fin: '2020-01-01' },
    '2027-03-31',
    '12:00',
    true,
    'Se muestra: el trimestre Q1 (enero a marzo) está entre los elegidos.',
  ],
  [
    'quarter mode with months instead of quarters',
    { modo_programacion: 'trimestre', meses: '1,2,3' },
    '2027-01-05',
    '12:00',
    false,
    'No se muestra: no tiene ningún trimestre válido elegido (Q1 a Q4).',
  ],
  [
    'weekly: month not chosen',
    { modo_programacion: 'semanal', meses: '2,3', semanas_mes: '1', dias_semana: '2' },
    '2027-01-05',
    '12:00',
    false,
    'No se muestra: enero no está entre los meses elegidos.',
  ],
  [
    'weekly: week not chosen',
    { modo_programacion: 'semanal', meses: '1', semanas_mes: '2,3', dias_semana: '2' },
    '2027-01-05',
    '12:00',
    false,
    'No se muestra: la semana 1 del mes (días 1 a 7) no está entre las semanas elegidas.',
  ],
  [
    'weekly: week 5',
    { modo_programacion: 'semanal', semanas_mes: '5' },
    '2027-01-30',
    '12:00',
    true,
    'Se muestra: la semana 5 del mes (días 29 a 31) está entre las semanas elegidas.',
  ],
  [
    'weekly: all three hold',
    { modo_programacion: 'semanal', meses: '1', semanas_mes: '1', dias_semana: '2' },
    '2027-01-05',
    '12:00',
    true,
    'Se muestra: enero está entre los meses elegidos, la semana 1 del mes (días 1 a 7) está entre las semanas elegidas y los martes están entre los días elegidos.',
  ],
  [
    'a mode the page does not know',
    { modo_programacion: 'diario', fecha_fin: '2020-01-01' },
    '2027-01-05',
    '12:00',
    true,
    'Se muestra: su modo de programación no es uno de los conocidos, así que no limita las fechas.',
  ],
  ['a date that is not text', { fecha_inicio: 20270101 }, '2027-01-05', '12:00', null, TEXT_UNREADABLE],
];

test('the rule that decides today, in words', () => {
  for (const [label, record, day, time, visible, reason] of CASES) {
    const x = explainSchedule(record, gt(day, time));
    assert.equal(x.visible, visible, label);
    assert.equal(x.reason, reason, label);
    assert.equal(x.heading, visible ? HEADING_SHOWN : HEADING_HIDDEN, label);
    if (visible !== null) {
      assert.equal(filterVisiblePromos([record], gt(day, time)).length === 1, visible, `${label}: the feed agrees`);
    }
  }
});

test('the strip: 14 days from today in Guatemala', () => {
  // 23:30 on 31 March in Guatemala is already 1 April in UTC.
  const x = explainSchedule({ modo_programacion: 'semanal', semanas_mes: '5', dias_semana: '1,3' }, gt('2027-03-31', '23:30'));
  assert.equal(x.days.length, 14);
  assert.deepEqual(
    x.days.slice(0, 2).map((d) => [d.date, d.weekday, d.day, d.today]),
    [
      ['2027-03-31', 3, 31, true],
      ['2027-04-01', 4, 1, false],
    ]
  );
  assert.equal(x.days[13].date, '2027-04-13');
  assert.equal(x.days[0].label, 'Hoy, miércoles 31 de marzo: se muestra');
  assert.equal(x.days[1].label, 'jueves 1 de abril: no se muestra');
  // Week 5 holds only 29-31; in these 14 days only Wednesday 31 March.
  assert.deepEqual(
    x.days.filter((d) => d.visible).map((d) => d.date),
    ['2027-03-31']
  );
  assert.equal(x.shownDays, 1);
  // Across the end of a leap February and of a year.
  assert.deepEqual(
    explainSchedule({}, gt('2028-02-27'))
      .days.slice(0, 4)
      .map((d) => d.date),
    ['2028-02-27', '2028-02-28', '2028-02-29', '2028-03-01']
  );
  assert.deepEqual(
    explainSchedule({}, gt('2027-12-30'))
      .days.slice(0, 3)
      .map((d) => [d.date, d.weekday]),
    [
      ['2027-12-30', 4],
      ['2027-12-31', 5],
      ['2028-01-01', 6],
    ]
  );
});

test('every day of the strip is what the feed shows that day', () => {
  const records = CASES.map((c) => c[1]).filter((r) => typeof r.fecha_inicio !== 'number');
  for (const start of ['2026-12-25', '2027-01-05', '2027-03-25']) {
    for (const record of records) {
      const x = explainSchedule(record, gt(start, '08:00'));
      for (const d of x.days) {
        assert.equal(d.visible, filterVisiblePromos([record], gt(d.date, '08:00')).length === 1, `${JSON.stringify(record)} on ${d.date}`);
      }
    }
  }
});

test('an unreadable date leaves every day unknown', () => {
  const x = explainSchedule({ fecha_fin: true }, gt('2027-01-05'));
  assert.ok(x.days.every((d) => d.visible === null));
  assert.equal(x.shownDays, 0);
});
