// The editor's form as plain data, and the two ways across: a stored record
// into the form (`formFromRecord`), and the form into the text parts a save
// sends (`fieldsFromForm`), per schedule mode. No document here: the view
// reads and writes this shape.
//
// Form state:
//   { id, titulo, mensaje, intervalo (text as typed), fijada (bool),
//     laboratorioId, laboratorioNombre, urlExterna,
//     mode: 'rango' | 'trimestre' | 'semanal',
//     ranges: [{ inicio, fin }, ...]   the first row always present,
//     quarters: ['Q1', ...], months: [1..12], weeks: [1..5], days: [1..7],
//     rechazo: reason text when the record was rejected, else '' }
//
// A record is read with the feed's own lenient readers, so an edit that
// touches nothing keeps what the feed plays: "q2, Q4" shows as Q2 and Q4,
// "3x" as March, "2026-03-31 23:59:59" as 2026-03-31.
import { dateRanges, numberList, quarterList, ScheduleError } from '../../feed/schedule.js';

export const MODES = ['rango', 'trimestre', 'semanal'];
export const QUARTERS = ['Q1', 'Q2', 'Q3', 'Q4'];
export const DEFAULT_INTERVAL = '10';
const FALLBACK_INTERVAL = 5;

export const TEXT_PIN_WEEKLY = 'Debes configurar meses, semanas y días para fijar una promoción.';
export const TEXT_PIN_SCHEDULE = 'Debes asignar una programación al fijar una promoción.';
export const TEXT_RANGE_BACKWARDS = 'Un rango de fechas no puede terminar antes de empezar.';

const blank = (v) => v === undefined || v === null || v === '';
const text = (v) => (blank(v) ? '' : String(v));
const looseEquals = (a, b) => !blank(a) && !blank(b) && String(a).trim() === String(b).trim();

export function emptyForm() {
  return {
    id: '',
    titulo: '',
    mensaje: '',
    intervalo: DEFAULT_INTERVAL,
    fijada: false,
    laboratorioId: '',
    laboratorioNombre: '',
    urlExterna: '',
    mode: 'rango',
    ranges: [{ inicio: '', fin: '' }],
    quarters: [],
    months: [],
    weeks: [],
    days: [],
    rechazo: '',
  };
}

// Numbers of `v` inside lo..hi, each once, in ascending (box) order.
function boxes(v, lo, hi) {
  const wanted = new Set(numberList(v).filter((n) => n >= lo && n <= hi));
  const out = [];
  for (let n = lo; n <= hi; n += 1) if (wanted.has(n)) out.push(n);
  return out;
}

function recordRanges(promo) {
  try {
    return dateRanges(promo).map((r) => ({ inicio: r.start, fin: r.end }));
  } catch (err) {
    if (!(err instanceof ScheduleError)) throw err;
    // A date field the feed cannot read either: shown as no dates.
    console.warn('Fechas ilegibles en la promoción:', err.message);
    return [];
  }
}

// The interval a record plays for: its seconds, or 5 when missing or 0.
function intervalText(v) {
  const n = Number.parseFloat(text(v));
  return Number.isFinite(n) && n !== 0 ? String(n) : String(FALLBACK_INTERVAL);
}

/** The form filled from a promotion record. */
export function formFromRecord(promo) {
  const form = emptyForm();
  if (!promo || typeof promo !== 'object') return form;
  form.id = text(promo.id);
  form.titulo = text(promo.titulo);
  form.mensaje = text(promo.mensaje);
  form.intervalo = intervalText(promo.intervalo_segundos);
  form.fijada = looseEquals(promo.fijada, 1);
  form.laboratorioId = text(promo.laboratorio_id);
  form.laboratorioNombre = form.laboratorioId ? text(promo.laboratorio_nombre) : '';
  form.urlExterna = text(promo.url_externa);
  form.rechazo = promo.estado === 'rechazada' && !blank(promo.rechazo_motivo) ? String(promo.rechazo_motivo) : '';

  // A mode without a tab leaves "Fechas" shown and fills no schedule field.
  const mode = blank(promo.modo_programacion) ? 'rango' : promo.modo_programacion;
  if (!MODES.includes(mode)) return form;
  form.mode = mode;
  if (mode === 'rango') {
    const ranges = recordRanges(promo);
    if (ranges.length > 0) form.ranges = ranges;
  } else if (mode === 'trimestre') {
    const listed = new Set(quarterList(promo.meses));
    form.quarters = QUARTERS.filter((q) => listed.has(q));
  } else {
    form.months = boxes(promo.meses, 1, 12);
    form.weeks = boxes(promo.semanas_mes, 1, 5);
    form.days = boxes(promo.dias_semana, 1, 7);
  }
  return form;
}

/** The interval sent: the field read as a decimal number, 5 when that gives no number or 0. */
export function intervalValue(typed) {
  const n = Number.parseFloat(String(typed ?? '').trim());
  return Number.isFinite(n) && n !== 0 ? n : FALLBACK_INTERVAL;
}

const filledRows = (ranges) => ranges.filter((r) => r.inicio || r.fin);

/**
 * What is wrong with the form before anything is sent, or null. Pinned
 * promotions need a schedule of their mode; no range may end before it starts.
 */
export function checkForm(form) {
  if (form.fijada) {
    if (form.mode === 'semanal') {
      if (form.months.length === 0 || form.weeks.length === 0 || form.days.length === 0) return TEXT_PIN_WEEKLY;
    } else if (form.mode === 'trimestre') {
      if (form.quarters.length === 0) return TEXT_PIN_SCHEDULE;
    } else {
      // Only the first row counts for the pin: it is the promotion's own range.
      const first = form.ranges[0] || {};
      if (!first.inicio && !first.fin) return TEXT_PIN_SCHEDULE;
    }
  }
  if (form.mode === 'rango' && form.ranges.some((r) => r.inicio && r.fin && r.fin < r.inicio)) {
    return TEXT_RANGE_BACKWARDS;
  }
  return null;
}

const joined = (values) => values.join(',');

/**
 * The text parts of a save, in the order they are sent, as [name, value]
 * pairs. Parts a mode does not send are left out; the others go even when
 * empty.
 */
export function fieldsFromForm(form) {
  const common = [
    ['titulo', form.titulo],
    ['mensaje', form.mensaje],
    ['intervalo', String(intervalValue(form.intervalo))],
    ['fijada', form.fijada ? '1' : '0'],
    ['modo_programacion', form.mode],
    ['laboratorio_id', form.laboratorioId || ''],
    ['url_externa', String(form.urlExterna || '').trim()],
  ];
  if (form.mode === 'rango') {
    const first = form.ranges[0] || { inicio: '', fin: '' };
    const listed = filledRows(form.ranges).map((r) => ({ inicio: r.inicio || '', fin: r.fin || '' }));
    return [
      ...common,
      ['fecha_inicio', first.inicio || ''],
      ['multiples_fechas', JSON.stringify(listed)],
      ['fecha_inicio2', ''],
      ['fecha_fin2', ''],
      ['orden', '0'],
      ['fecha_fin', first.fin || ''],
      ['meses', ''],
      ['semanas_mes', ''],
      ['dias_semana', ''],
    ];
  }
  if (form.mode === 'trimestre') {
    const checked = QUARTERS.filter((q) => form.quarters.includes(q));
    return [...common, ['fecha_inicio', ''], ['fecha_fin', ''], ['meses', joined(checked)], ['semanas_mes', ''], ['dias_semana', '']];
  }
  return [
    ...common,
    ['fecha_inicio', ''],
    ['fecha_fin', ''],
    ['meses', joined(form.months)],
    ['semanas_mes', joined(form.weeks)],
    ['dias_semana', joined(form.days)],
  ];
}

/** `created_by` of a new promotion: the user's id, or 1 when there is none or it is 0. */
export function creatorId(user) {
  const id = user ? user.id : null;
  return blank(id) || Number(id) === 0 ? '1' : String(id);
}

/** A save's endpoint and its identifying part, from the form's id. */
export function saveTarget(form, user) {
  return form.id
    ? { editing: true, script: 'edit_promocion.php', extra: [['id', String(form.id)]] }
    : { editing: false, script: 'promociones.php', extra: [['created_by', creatorId(user)]] };
}
