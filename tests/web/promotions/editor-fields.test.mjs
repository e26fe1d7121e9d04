// The editor's form as data: a record into the form and the form into the
// parts a save sends, per schedule mode; the checks before sending.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  TEXT_PIN_SCHEDULE,
  TEXT_PIN_WEEKLY,
  TEXT_RANGE_BACKWARDS,
  checkForm,
  creatorId,
  emptyForm,
  fieldsFromForm,
  formFromRecord,
  intervalValue,
  saveTarget,
} from '../../../web/src/promotions/editor/fields.js';
import { filterVisiblePromos } from '../../../web/src/feed/schedule.js';

const form = (over) => ({ ...emptyForm(), titulo: 'Promo', ...over });
const parts = (over) => fieldsFromForm(form(over));
const asObject = (pairs) => Object.fromEntries(pairs);

describe('fieldsFromForm', () => {
  const COMMON = ['titulo', 'mensaje', 'intervalo', 'fijada', 'modo_programacion', 'laboratorio_id', 'url_externa'];
  const cases = [
    {
      name: 'rango without dates: an empty list, the second range and the order sent empty',
      over: {},
      names: [
        ...COMMON,
        'fecha_inicio',
        'multiples_fechas',
        'fecha_inicio2',
        'fecha_fin2',
        'orden',
        'fecha_fin',
        'meses',
        'semanas_mes',
        'dias_semana',
      ],
      expect: { fecha_inicio: '', fecha_fin: '', multiples_fechas: '[]', orden: '0', meses: '', dias_semana: '' },
    },
    {
      name: 'rango: empty first row plus a filled added row',
      over: {
        ranges: [
          { inicio: '', fin: '' },
          { inicio: '2026-05-01', fin: '2026-05-31' },
        ],
      },
      expect: { fecha_inicio: '', fecha_fin: '', multiples_fechas: '[{"inicio":"2026-05-01","fin":"2026-05-31"}]' },
    },
    {
      name: 'rango: end date only',
      over: { ranges: [{ inicio: '', fin: '2026-03-31' }] },
      expect: { fecha_inicio: '', fecha_fin: '2026-03-31', multiples_fechas: '[{"inicio":"","fin":"2026-03-31"}]' },
    },
    {
      name: 'rango: three ranges keep their order',
      over: {
        ranges: [
          { inicio: '2026-09-01', fin: '2026-09-30' },
          { inicio: '2026-01-01', fin: '' },
          { inicio: '2026-05-01', fin: '2026-05-02' },
        ],
      },
      expect: {
        fecha_inicio: '2026-09-01',
        fecha_fin: '2026-09-30',
        multiples_fechas:
          '[{"inicio":"2026-09-01","fin":"2026-09-30"},{"inicio":"2026-01-01","fin":""},{"inicio":"2026-05-01","fin":"2026-05-02"}]',
      },
    },
    {
      name: 'trimestre: quarters in box order, no range parts at all',
      over: { mode: 'trimestre', quarters: ['Q3', 'Q1'], months: [1], days: [2] },
      names: [...COMMON, 'fecha_inicio', 'fecha_fin', 'meses', 'semanas_mes', 'dias_semana'],
      expect: { modo_programacion: 'trimestre', meses: 'Q1,Q3', semanas_mes: '', dias_semana: '', fecha_inicio: '' },
    },
    {
      name: 'semanal: months, weeks and days joined; the date rows are not sent',
      over: { mode: 'semanal', months: [3, 11], weeks: [1, 5], days: [1, 7], ranges: [{ inicio: '2026-01-01', fin: '' }] },
      names: [...COMMON, 'fecha_inicio', 'fecha_fin', 'meses', 'semanas_mes', 'dias_semana'],
      expect: { meses: '3,11', semanas_mes: '1,5', dias_semana: '1,7', fecha_inicio: '', fecha_fin: '' },
    },
    {
      name: 'Semanal boxes left checked, then Fechas: sent empty',
      over: { mode: 'rango', months: [3], weeks: [2], days: [4] },
      expect: { modo_programacion: 'rango', meses: '', semanas_mes: '', dias_semana: '' },
    },
    {
      name: 'common fields: the interval as a number, pinned, the link trimmed',
      over: {
        intervalo: '2.50',
        fijada: true,
        urlExterna: '  https://www.canva.com/design/X/view  ',
        laboratorioId: '7',
        ranges: [{ inicio: '2026-01-01', fin: '' }],
      },
      expect: { intervalo: '2.5', fijada: '1', url_externa: 'https://www.canva.com/design/X/view', laboratorio_id: '7' },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const sent = parts(c.over);
      if (c.names)
        assert.deepEqual(
          sent.map(([k]) => k),
          c.names
        );
      const got = asObject(sent);
      for (const [k, v] of Object.entries(c.expect)) assert.equal(got[k], v, k);
      assert.ok(
        sent.every(([, v]) => typeof v === 'string'),
        'every part is text'
      );
    });
  }

  it('reads the interval as a decimal number, 5 when that gives nothing or 0', () => {
    for (const [typed, sent] of [
      ['10', 10],
      ['2.5', 2.5],
      ['0', 5],
      ['', 5],
      ['abc', 5],
      ['3s', 3],
    ]) {
      assert.equal(intervalValue(typed), sent, typed);
    }
  });
});

describe('formFromRecord', () => {
  it('fills every field of a record', () => {
    const f = formFromRecord({
      id: 12,
      titulo: '<b>Hola</b>',
      mensaje: null,
      intervalo_segundos: '7.5',
      fijada: '1',
      laboratorio_id: 3,
      laboratorio_nombre: 'Ábaco',
      url_externa: 'https://drive.google.com/file/d/abc/view',
      estado: 'rechazada',
      rechazo_motivo: 'Imagen borrosa',
    });
    assert.deepEqual(
      { ...f },
      {
        ...emptyForm(),
        id: '12',
        titulo: '<b>Hola</b>',
        mensaje: '',
        intervalo: '7.5',
        fijada: true,
        laboratorioId: '3',
        laboratorioNombre: 'Ábaco',
        urlExterna: 'https://drive.google.com/file/d/abc/view',
        rechazo: 'Imagen borrosa',
      }
    );
  });

  const cases = [
    { name: 'no interval shows 5', rec: {}, expect: { intervalo: '5', mode: 'rango' } },
    { name: 'interval 0 shows 5', rec: { intervalo_segundos: 0 }, expect: { intervalo: '5' } },
    { name: 'a rejection without a reason shows no notice', rec: { estado: 'rechazada', rechazo_motivo: '' }, expect: { rechazo: '' } },
    {
      name: 'a laboratory name without an id is not shown',
      rec: { laboratorio_nombre: 'X' },
      expect: { laboratorioId: '', laboratorioNombre: '' },
    },
    {
      name: "only an end date: the first row's end",
      rec: { fecha_fin: '2026-03-31 23:59:59' },
      expect: { ranges: [{ inicio: '', fin: '2026-03-31' }] },
    },
    {
      name: 'the listed ranges, in order, win over the direct ones',
      rec: {
        multiples_fechas: '[{"inicio":"2026-09-01","fin":"2026-09-30"},{"inicio":"2026-01-01"},{"inicio":"","fin":"2026-05-02"}]',
        fecha_inicio2: '2020-01-01',
      },
      expect: {
        ranges: [
          { inicio: '2026-09-01', fin: '2026-09-30' },
          { inicio: '2026-01-01', fin: '' },
          { inicio: '', fin: '2026-05-02' },
        ],
      },
    },
    {
      name: 'an empty list falls back to both direct ranges',
      rec: { multiples_fechas: '[]', fecha_inicio: '2026-01-01', fecha_inicio2: '2026-06-01', fecha_fin2: '2026-06-30' },
      expect: {
        ranges: [
          { inicio: '2026-01-01', fin: '' },
          { inicio: '2026-06-01', fin: '2026-06-30' },
        ],
      },
    },
    {
      name: 'an unreadable list counts as none',
      rec: { multiples_fechas: '{oops', fecha_fin: '2026-02-01' },
      expect: { ranges: [{ inicio: '', fin: '2026-02-01' }] },
    },
    {
      name: 'trimestre "q2, Q4" checks Q2 and Q4',
      rec: { modo_programacion: 'trimestre', meses: 'q2, Q4' },
      expect: { mode: 'trimestre', quarters: ['Q2', 'Q4'] },
    },
    {
      name: 'trimestre with month numbers checks nothing',
      rec: { modo_programacion: 'trimestre', meses: '1,2,3' },
      expect: { quarters: [] },
    },
    {
      name: 'semanal read leniently: "3x", blanks, out-of-range items dropped',
      rec: { modo_programacion: 'semanal', meses: '3x, 11,13', semanas_mes: '5', dias_semana: '7,1,abc' },
      expect: { mode: 'semanal', months: [3, 11], weeks: [5], days: [1, 7] },
    },
    {
      name: 'a mode without a tab leaves Fechas and fills nothing',
      rec: { modo_programacion: 'mensual', meses: '1', fecha_inicio: '2026-01-01' },
      expect: { mode: 'rango', ranges: [{ inicio: '', fin: '' }], months: [] },
    },
    {
      name: 'a date field that is not text reads as no dates',
      rec: { fecha_inicio: 20260101 },
      expect: { ranges: [{ inicio: '', fin: '' }] },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const f = formFromRecord(c.rec);
      for (const [k, v] of Object.entries(c.expect)) assert.deepEqual(f[k], v, k);
    });
  }

  // What the feed plays before and after an untouched edit is the same.
  it('an untouched edit keeps the days the feed shows the promotion', () => {
    const records = [
      { modo_programacion: 'trimestre', meses: 'q2, Q4' },
      { modo_programacion: 'semanal', meses: '3x', semanas_mes: '1, 2', dias_semana: '3' },
      { modo_programacion: 'rango', multiples_fechas: '[{"inicio":"2026-03-01 08:00","fin":"2026-03-10T10:00"}]' },
      { fecha_fin: '2026-03-31 23:59:59' },
    ];
    const days = [];
    for (let d = new Date('2026-01-01T18:00:00Z'); d < new Date('2027-01-01T00:00:00Z'); d = new Date(d.getTime() + 86400000)) days.push(d);
    for (const record of records) {
      const saved = asObject(fieldsFromForm(formFromRecord(record)));
      const visible = (r) => days.filter((d) => filterVisiblePromos([r], d).length === 1).length;
      assert.equal(visible(saved), visible(record), JSON.stringify(record));
      assert.ok(visible(record) < days.length, 'the schedule limits something');
    }
  });
});

describe('checkForm', () => {
  const cases = [
    { name: 'unpinned without schedule', over: {}, expect: null },
    {
      name: 'pinned rango, first row empty, an added row filled',
      over: {
        fijada: true,
        ranges: [
          { inicio: '', fin: '' },
          { inicio: '2026-01-01', fin: '' },
        ],
      },
      expect: TEXT_PIN_SCHEDULE,
    },
    { name: 'pinned rango with an end only', over: { fijada: true, ranges: [{ inicio: '', fin: '2026-01-01' }] }, expect: null },
    { name: 'pinned trimestre without quarter', over: { fijada: true, mode: 'trimestre' }, expect: TEXT_PIN_SCHEDULE },
    { name: 'pinned trimestre with a quarter', over: { fijada: true, mode: 'trimestre', quarters: ['Q1'] }, expect: null },
    { name: 'pinned semanal without weeks', over: { fijada: true, mode: 'semanal', months: [1], days: [1] }, expect: TEXT_PIN_WEEKLY },
    { name: 'pinned semanal complete', over: { fijada: true, mode: 'semanal', months: [1], weeks: [1], days: [1] }, expect: null },
    {
      name: 'an added range ending before it starts',
      over: {
        ranges: [
          { inicio: '', fin: '' },
          { inicio: '2026-05-02', fin: '2026-05-01' },
        ],
      },
      expect: TEXT_RANGE_BACKWARDS,
    },
    { name: 'a one-day range', over: { ranges: [{ inicio: '2026-05-01', fin: '2026-05-01' }] }, expect: null },
    {
      name: 'a backwards row left in Fechas while saving Semanal',
      over: { mode: 'semanal', ranges: [{ inicio: '2026-05-02', fin: '2026-05-01' }] },
      expect: null,
    },
  ];
  for (const c of cases) it(c.name, () => assert.equal(checkForm(form(c.over)), c.expect));
});

describe('save target', () => {
  it('creates with created_by, 1 for the emergency administrator or no user; edits with the id', () => {
    assert.equal(creatorId({ id: 9 }), '9');
    assert.equal(creatorId({ id: 0 }), '1');
    assert.equal(creatorId(null), '1');
    assert.deepEqual(saveTarget(form({}), { id: 4 }), { editing: false, script: 'promociones.php', extra: [['created_by', '4']] });
    assert.deepEqual(saveTarget(form({ id: '31' }), { id: 4 }), { editing: true, script: 'edit_promocion.php', extra: [['id', '31']] });
  });
});
