// The schedule filter against fixed instants. The same table runs again in a
// child process whose own zone is Asia/Tokyo (15 hours ahead of Guatemala),
// so any use of the machine's zone shows up as a failure there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { SOURCE_DIR } from '../lib/deps.mjs';

const { filterVisiblePromos, guatemalaToday, ScheduleError } = await import(`${SOURCE_DIR}/web/src/feed/schedule.js`);

const CHILD_ZONE = 'Asia/Tokyo';
const inChild = process.env.ORBIA_SCHEDULE_TEST_ZONE === CHILD_ZONE;

// Guatemala keeps UTC-6 all year (no daylight saving).
function gt(date, time = '12:00') {
  return new Date(`${date}T${time}:00-06:00`);
}

test('today in Guatemala', () => {
  const cases = [
    [gt('2026-11-04'), { date: '2026-11-04', weekday: 3, month: 11, weekOfMonth: 1 }],
    [gt('2026-03-29'), { date: '2026-03-29', weekday: 7, month: 3, weekOfMonth: 5 }],
    // Already 1 April in UTC and in Tokyo.
    [gt('2026-03-31', '23:30'), { date: '2026-03-31', weekday: 2, month: 3, weekOfMonth: 5 }],
    [gt('2026-04-01', '00:00'), { date: '2026-04-01', weekday: 3, month: 4, weekOfMonth: 1 }],
    [gt('2026-02-07'), { date: '2026-02-07', weekday: 6, month: 2, weekOfMonth: 1 }],
    [gt('2026-02-08'), { date: '2026-02-08', weekday: 7, month: 2, weekOfMonth: 2 }],
    [gt('2026-02-28'), { date: '2026-02-28', weekday: 6, month: 2, weekOfMonth: 4 }],
    [gt('2025-12-31', '23:59'), { date: '2025-12-31', weekday: 3, month: 12, weekOfMonth: 5 }],
  ];
  for (const [now, want] of cases) {
    assert.deepEqual(guatemalaToday(now), want, now.toISOString());
    assert.deepEqual(guatemalaToday(now.getTime()), want, 'a number of milliseconds works too');
  }
});

// [label, record, [[day, time?], visible]...]
const CASES = [
  [
    'no mode and no dates: every day',
    {},
    [
      [['2026-01-01'], true],
      [['2026-07-15'], true],
    ],
  ],
  [
    'empty mode text means rango',
    { modo_programacion: '', fecha_fin: '2026-03-01' },
    [
      [['2026-03-01'], true],
      [['2026-03-02'], false],
    ],
  ],
  [
    'empty multiples_fechas array: the direct range applies',
    { multiples_fechas: '[]', fecha_inicio: '2026-05-01' },
    [
      [['2026-04-30'], false],
      [['2026-05-01'], true],
    ],
  ],
  [
    'filled multiples_fechas replaces the direct fields',
    { multiples_fechas: '[{"inicio":"2026-01-01","fin":"2026-01-31"}]', fecha_inicio2: '2026-03-01', fecha_fin2: '2026-03-31' },
    [
      [['2026-01-15'], true],
      [['2026-03-15'], false],
    ],
  ],
  [
    'several listed ranges: any one matching is enough',
    { multiples_fechas: '[{"inicio":"2026-01-01","fin":"2026-01-10"},{"inicio":"2026-02-01 08:00","fin":"2026-02-05T23:00:00"}]' },
    [
      [['2026-01-05'], true],
      [['2026-01-20'], false],
      [['2026-02-05'], true],
      [['2026-02-06'], false],
    ],
  ],
  [
    'second direct range',
    { fecha_inicio: '2026-01-01', fecha_fin: '2026-01-10', fecha_inicio2: '2026-06-01', fecha_fin2: '' },
    [
      [['2026-01-10'], true],
      [['2026-03-01'], false],
      [['2027-01-01'], true],
    ],
  ],
  [
    'only a start: open towards the future',
    { fecha_inicio: '2026-04-01' },
    [
      [['2026-03-31', '23:59'], false],
      [['2026-04-01', '00:00'], true],
      [['2030-01-01'], true],
    ],
  ],
  [
    'only an end: open towards the past',
    { fecha_fin: '2026-04-01' },
    [
      [['2020-01-01'], true],
      [['2026-04-02', '00:00'], false],
    ],
  ],
  [
    'start and end equal to today',
    { fecha_inicio: '2026-04-01', fecha_fin: '2026-04-01' },
    [
      [['2026-04-01'], true],
      [['2026-04-02'], false],
    ],
  ],
  [
    'an end with a time part counts as its date',
    { fecha_fin: '2026-03-31 23:59:59' },
    [
      [['2026-03-31', '23:30'], true],
      [['2026-04-01', '00:00'], false],
    ],
  ],
  [
    'a T time part and blanks around the date',
    { fecha_inicio: '  2026-03-31T10:00:00 ', fecha_fin: '2026-03-31T00:00:00Z' },
    [
      [['2026-03-31', '00:01'], true],
      [['2026-03-30', '23:59'], false],
    ],
  ],
  [
    'quarters with lower case and blanks',
    { modo_programacion: 'trimestre', meses: 'q2, Q4' },
    [
      [['2026-03-31'], false],
      [['2026-04-01'], true],
      [['2026-06-30'], true],
      [['2026-07-01'], false],
      [['2026-10-01'], true],
      [['2026-12-31'], true],
      [['2026-01-15'], false],
    ],
  ],
  [
    'quarter mode with month numbers: never',
    { modo_programacion: 'trimestre', meses: '1,2,3' },
    [
      [['2026-01-15'], false],
      [['2026-02-15'], false],
    ],
  ],
  [
    'quarter mode ignores dates and keeps the weekday rule',
    { modo_programacion: 'trimestre', meses: 'Q1', fecha_fin: '2020-01-01', dias_semana: '7' },
    [
      [['2026-03-29'], true],
      [['2026-03-28'], false],
    ],
  ],
  ['quarter mode with empty meses: no limit', { modo_programacion: 'trimestre', meses: '' }, [[['2026-08-08'], true]]],
  [
    'week 5 Mondays',
    { modo_programacion: 'semanal', meses: '', semanas_mes: '5', dias_semana: '1' },
    [
      [['2026-03-30'], true],
      [['2026-06-29'], true],
      [['2026-03-23'], false],
      [['2026-03-31'], false],
      [['2026-03-29'], false],
    ],
  ],
  [
    'weekly mode months, leniently read',
    { modo_programacion: 'semanal', meses: '3x, 11,abc' },
    [
      [['2026-03-10'], true],
      [['2026-11-10'], true],
      [['2026-04-10'], false],
    ],
  ],
  [
    'weekly mode: lists with no number put no limit',
    { modo_programacion: 'semanal', meses: 'abc', semanas_mes: ' , ', dias_semana: 'x' },
    [[['2026-09-09'], true]],
  ],
  [
    'weekly mode ignores dates',
    { modo_programacion: 'semanal', fecha_fin: '2020-01-01', semanas_mes: '1' },
    [
      [['2026-09-07'], true],
      [['2026-09-08'], false],
    ],
  ],
  [
    'Sunday is 7, not 0',
    { dias_semana: '7' },
    [
      [['2026-03-29'], true],
      [['2026-03-30'], false],
    ],
  ],
  [
    '0 never matches a day',
    { dias_semana: '0' },
    [
      [['2026-03-29'], false],
      [['2026-03-30'], false],
    ],
  ],
  [
    'matching range limited to weekends',
    { fecha_inicio: '2026-03-01', fecha_fin: '2026-03-31', dias_semana: '6,7' },
    [
      [['2026-03-27'], false],
      [['2026-03-28'], true],
      [['2026-03-29'], true],
      [['2026-04-04'], false],
    ],
  ],
  [
    'another mode text: only the weekday rule',
    { modo_programacion: 'diario', fecha_fin: '2020-01-01', dias_semana: '3' },
    [
      [['2026-11-04'], true],
      [['2026-11-05'], false],
    ],
  ],
  ['non-text lists read as empty', { modo_programacion: 'semanal', meses: 4, dias_semana: 3 }, [[['2026-11-05'], true]]],
  [
    'multiples_fechas that is not JSON: the direct fields count',
    { multiples_fechas: '[{inicio:', fecha_inicio: '2026-06-01' },
    [
      [['2026-05-31'], false],
      [['2026-06-01'], true],
    ],
  ],
  [
    'multiples_fechas that is not an array: the direct fields count',
    { multiples_fechas: '{"inicio":"2026-01-01"}', fecha_fin: '2025-12-31' },
    [
      [['2026-01-02'], false],
      [['2025-12-01'], true],
    ],
  ],
  [
    'a faulty element keeps the ranges read before it',
    { multiples_fechas: '[{"inicio":"2026-01-01","fin":"2026-01-31"},null,{"inicio":"2026-05-01"}]', fecha_inicio: '2026-07-01' },
    [
      [['2026-01-20'], true],
      [['2026-05-20'], false],
      [['2026-07-20'], false],
    ],
  ],
  [
    'listed ranges with both bounds empty are dropped',
    { multiples_fechas: '[{"inicio":"","fin":null},{}]', fecha_fin: '2026-01-01' },
    [[['2026-01-02'], false]],
  ],
];

test('visible promotions, case by case', () => {
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (const [label, record, checks] of CASES) {
      for (const [[day, time], visible] of checks) {
        const got = filterVisiblePromos([record], gt(day, time));
        assert.equal(got.length === 1, visible, `${label}: ${day} ${time || ''}`);
      }
    }
  } finally {
    console.warn = warn;
  }
});

test('the visible list keeps order and the record objects', () => {
  const a = { id: 1 };
  const b = { id: '2', fecha_fin: '2020-01-01' };
  const c = { id: 3, dias_semana: '3' };
  const d = { id: 4 };
  const got = filterVisiblePromos([a, b, c, d], gt('2026-11-04'));
  assert.equal(got.length, 3);
  assert.ok(got[0] === a && got[1] === c && got[2] === d);
});

test('a broken multiples_fechas writes the console warning', () => {
  const seen = [];
  const warn = console.warn;
  console.warn = (...args) => seen.push(args[0]);
  try {
    filterVisiblePromos([{ multiples_fechas: 'no json' }, { multiples_fechas: '[7,{"fin":5}]' }], gt('2026-01-01'));
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(seen, ['Error parseando multiples_fechas', 'Error parseando multiples_fechas']);
});

test('a direct date field that is not text abandons the whole pass', () => {
  for (const bad of [20260101, true, { d: '2026-01-01' }, ['2026-01-01']]) {
    for (const field of ['fecha_inicio', 'fecha_fin', 'fecha_inicio2', 'fecha_fin2']) {
      assert.throws(
        () => filterVisiblePromos([{ id: 1 }, { [field]: bad }], gt('2026-01-01')),
        ScheduleError,
        `${field} = ${JSON.stringify(bad)}`
      );
    }
  }
  // Fields that the record's mode never reads cannot break it.
  assert.equal(filterVisiblePromos([{ modo_programacion: 'semanal', fecha_inicio: 5 }], gt('2026-01-01')).length, 1);
  assert.equal(filterVisiblePromos([{ multiples_fechas: '[{"inicio":"2026-01-01"}]', fecha_fin2: 5 }], gt('2026-01-01')).length, 1);
});

if (!inChild) {
  test(`the same table with the process zone set to ${CHILD_ZONE}`, () => {
    // Without the runner's own context variable the child reports in plain text.
    const env = { ...process.env, TZ: CHILD_ZONE, ORBIA_SCHEDULE_TEST_ZONE: CHILD_ZONE };
    delete env.NODE_TEST_CONTEXT;
    const run = spawnSync(process.execPath, ['--test', '--test-reporter=tap', fileURLToPath(import.meta.url)], {
      env,
      encoding: 'utf8',
      timeout: 60000,
    });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.match(run.stdout, /# pass [1-9]/);
    assert.match(run.stdout, /# fail 0/);
  });
} else {
  test('the child really runs in the other zone', () => {
    assert.equal(Intl.DateTimeFormat().resolvedOptions().timeZone, CHILD_ZONE);
    assert.equal(gt('2026-03-31', '23:30').getDate(), 1, 'the local day is already 1 April');
  });
}
