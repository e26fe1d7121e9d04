// The statistics panel: the period and grouping, the totals, a time series
// and a bar chart (uPlot), the table of groups, and the printable report of
// one laboratory. Built once; renderStats draws an answer again. Every value
// from the server is text.
import uPlot from 'uplot';
import { formatTick } from '../../ui/dates.js';
import { el } from '../../ui/el.js';
import { GROUPINGS, barData, hoursText, seriesData } from './logic.js';

const FIELD =
  'w-full min-w-0 px-3 py-2 rounded-xl text-sm bg-white dark:bg-neutral-800 border border-neutral-200 dark:border-neutral-700 focus:outline-none focus:ring-2 focus:ring-emerald-500';
const BUTTON = 'px-3 py-2 rounded-xl text-xs font-semibold disabled:opacity-50';
const CARD = 'p-3 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800';
const EMERALD = '#059669';

function linkStyleSheet() {
  if (document.getElementById('uplot-css')) return;
  document.head.append(el('link', { id: 'uplot-css', rel: 'stylesheet', href: 'vendor/uPlot.min.css' }));
}

function figure(label) {
  return el(
    'div',
    { class: `${CARD} flex flex-col gap-1` },
    el('span', { class: 'text-[10px] uppercase tracking-widest text-neutral-500' }, label),
    el('span', { class: 'stats-figure text-lg font-bold' }, '—')
  );
}

export function buildStatsPanel(panel, { desde, hasta }) {
  linkStyleSheet();
  const from = el('input', { id: 'stats-desde', type: 'date', value: desde, class: FIELD, 'aria-label': 'Desde' });
  const to = el('input', { id: 'stats-hasta', type: 'date', value: hasta, class: FIELD, 'aria-label': 'Hasta' });
  const grouping = el(
    'select',
    { id: 'stats-agrupar', class: FIELD, 'aria-label': 'Agrupar por' },
    ...GROUPINGS.map(([value, text]) => el('option', { value }, text))
  );
  const submit = el('button', { type: 'submit', class: `${BUTTON} bg-emerald-600 hover:bg-emerald-700 text-white` }, 'Consultar');
  const csv = el(
    'button',
    { id: 'stats-csv', type: 'button', disabled: true, class: `${BUTTON} bg-neutral-100 dark:bg-neutral-800 hover:bg-neutral-200` },
    'Exportar CSV'
  );
  const form = el(
    'form',
    { id: 'stats-form', class: `${CARD} grid grid-cols-2 gap-2` },
    el('label', { class: 'flex flex-col gap-1 text-[11px] text-neutral-500' }, 'Desde', from),
    el('label', { class: 'flex flex-col gap-1 text-[11px] text-neutral-500' }, 'Hasta', to),
    el('label', { class: 'col-span-2 flex flex-col gap-1 text-[11px] text-neutral-500' }, 'Agrupar por', grouping),
    el('div', { class: 'col-span-2 flex gap-2 justify-end' }, csv, submit),
    el(
      'p',
      { class: 'col-span-2 text-[10px] text-neutral-500' },
      'Fechas en hora de Guatemala. Solo cuentan las promociones vistas al menos un segundo con la mitad de la tarjeta en pantalla.'
    )
  );
  const figures = [figure('Impresiones'), figure('Equipos alcanzados'), figure('Horas en pantalla')];
  const status = el('p', { id: 'stats-status', class: 'text-xs text-neutral-500' });
  const timeChart = el('div', { id: 'stats-series', class: 'w-full' });
  const barChart = el('div', { id: 'stats-bars', class: 'w-full' });
  const list = el('div', { id: 'stats-list', class: 'flex flex-col gap-2' });
  panel.replaceChildren(
    form,
    el('div', { class: 'grid grid-cols-3 gap-2' }, ...figures),
    status,
    el('div', { class: `${CARD} flex flex-col gap-2` }, el('h3', { class: 'text-sm font-bold' }, 'Impresiones en el tiempo'), timeChart),
    el('div', { class: `${CARD} flex flex-col gap-2` }, el('h3', { class: 'text-sm font-bold' }, 'Impresiones por grupo'), barChart),
    list
  );
  return { form, from, to, grouping, submit, csv, figures: figures.map((f) => f.lastChild), status, timeChart, barChart, list, plots: [] };
}

function axisStyle() {
  const dark = document.documentElement.classList.contains('dark');
  return { stroke: dark ? '#a3a3a3' : '#525252', grid: { stroke: dark ? '#262626' : '#e5e5e5', width: 1 }, ticks: { show: false } };
}

function drawCharts(refs, answer) {
  for (const p of refs.plots) p.destroy();
  refs.plots = [];
  const width = Math.max(200, refs.timeChart.clientWidth || 280);
  const axis = axisStyle();
  const series = seriesData(answer);
  refs.plots.push(
    new uPlot(
      {
        width,
        height: 160,
        legend: { show: false },
        cursor: { show: false },
        // Ticks at Guatemala's midnights and hours, written in Spanish, whatever
        // zone and language the web view has.
        tzDate: (ts) => uPlot.tzDate(new Date(ts * 1000), 'America/Guatemala'),
        scales: { x: { time: true }, y: { range: (_u, _lo, hi) => [0, Math.max(1, hi)] } },
        axes: [
          { ...axis, size: 44, values: (_u, splits, _axis, _space, incr) => splits.map((s) => formatTick(s * 1000, incr < 86400)) },
          { ...axis, size: 36 },
        ],
        series: [{}, { stroke: EMERALD, width: 2, fill: 'rgba(5,150,105,0.15)', points: { show: series[0].length < 40 } }],
      },
      series,
      refs.timeChart
    )
  );
  const bars = barData(answer);
  refs.plots.push(
    new uPlot(
      {
        width,
        height: 170,
        legend: { show: false },
        cursor: { show: false },
        scales: {
          x: { time: false, range: () => [-0.6, Math.max(0.6, bars.names.length - 0.4)] },
          y: { range: (_u, _lo, hi) => [0, Math.max(1, hi)] },
        },
        axes: [
          {
            ...axis,
            size: 30,
            splits: () => bars.names.map((_, i) => i),
            values: () => bars.names,
            gap: 4,
            font: '10px Poppins, sans-serif',
          },
          { ...axis, size: 36 },
        ],
        series: [
          {},
          { stroke: EMERALD, fill: 'rgba(5,150,105,0.75)', paths: uPlot.paths.bars({ size: [0.7, 48] }), points: { show: false } },
        ],
      },
      bars.data,
      refs.barChart
    )
  );
}

/** Resizes the charts to their holders' width (the window may be 330 px or much wider). */
export function fitCharts(refs) {
  const width = Math.max(200, refs.timeChart.clientWidth || 280);
  for (const p of refs.plots) p.setSize({ width, height: p.height });
}

/** Draws an answer of get_estadisticas.php; `onReport(group)` for the laboratory rows. */
export function renderStats(refs, answer, grouping, { onReport }) {
  refs.figures[0].textContent = Number(answer.impresiones).toLocaleString('es-GT');
  refs.figures[1].textContent = Number(answer.equipos).toLocaleString('es-GT');
  refs.figures[2].textContent = hoursText(answer.horas);
  refs.status.textContent = answer.grupos.length === 0 ? 'No hubo impresiones en este periodo.' : '';
  refs.csv.disabled = answer.grupos.length === 0;
  drawCharts(refs, answer);
  refs.list.replaceChildren(
    ...answer.grupos.map((g) =>
      el(
        'div',
        { class: `stats-row ${CARD} flex items-center justify-between gap-2`, dataset: { clave: g.clave } },
        el(
          'div',
          { class: 'min-w-0 flex flex-col' },
          el('span', { class: 'stats-name text-sm font-bold truncate' }, g.nombre),
          grouping === 'promocion' && g.laboratorio ? el('span', { class: 'text-[11px] text-neutral-500 truncate' }, g.laboratorio) : null,
          el(
            'span',
            { class: 'stats-numbers text-[11px] text-neutral-500' },
            `${g.impresiones} impresiones · ${g.equipos} equipos · ${hoursText(g.horas)}`
          )
        ),
        grouping === 'laboratorio' && g.clave !== ''
          ? el(
              'button',
              {
                type: 'button',
                class: `stats-report-btn shrink-0 ${BUTTON} bg-indigo-50 text-indigo-700 hover:bg-indigo-100 dark:bg-indigo-950/40 dark:text-indigo-300`,
                on: { click: () => onReport(g) },
              },
              'Informe'
            )
          : null
      )
    )
  );
}

/**
 * The one-page report of a laboratory, shown only when printing (page.css):
 * its totals and its promotions for the period.
 */
export function renderReport(answer, { laboratorio, desde, hasta, generado }) {
  let host = document.getElementById('stats-report');
  if (!host) {
    host = el('section', { id: 'stats-report' });
    document.body.append(host);
  }
  const rows = answer.grupos.slice(0, 25);
  const cell = 'border-b border-neutral-300 py-1 pr-2 text-left';
  host.replaceChildren(
    ...[
      el('h1', { class: 'text-xl font-bold' }, `Informe de impresiones: ${laboratorio}`),
      el('p', { class: 'text-sm' }, `Periodo: ${desde} a ${hasta} (hora de Guatemala). Generado el ${generado}.`),
      el(
        'p',
        { class: 'text-sm mt-2' },
        `Impresiones: ${answer.impresiones} · Equipos alcanzados: ${answer.equipos} · Horas en pantalla: ${hoursText(answer.horas)}`
      ),
      el(
        'table',
        { class: 'w-full mt-4 text-sm border-collapse' },
        el('thead', {}, el('tr', {}, ...['Promoción', 'Impresiones', 'Equipos', 'Horas'].map((h) => el('th', { class: cell }, h)))),
        el(
          'tbody',
          {},
          ...rows.map((g) =>
            el(
              'tr',
              {},
              el('td', { class: cell }, g.nombre),
              el('td', { class: cell }, String(g.impresiones)),
              el('td', { class: cell }, String(g.equipos)),
              el('td', { class: cell }, hoursText(g.horas))
            )
          )
        )
      ),
      answer.grupos.length > rows.length
        ? el('p', { class: 'text-xs mt-2' }, `Y ${answer.grupos.length - rows.length} promociones más (véase la exportación CSV).`)
        : null,
      el(
        'p',
        { class: 'text-xs mt-4' },
        'Una impresión es una promoción vista al menos un segundo con la mitad de su tarjeta en pantalla, con la sesión del equipo activa.'
      ),
    ].filter(Boolean)
  );
  host.dataset.ready = '1';
  return host;
}

export function clearReport() {
  document.getElementById('stats-report')?.remove();
}
