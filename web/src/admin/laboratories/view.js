// The laboratories panel: the creation form and the list, built once;
// renderLaboratoriosList draws the cards again from a list. Every value is text.
import { modalCard } from '../../dialogs/card.js';
import { el } from '../../ui/el.js';
import { NO_LABORATORIES, registeredBy } from './rules.js';

const FIELD =
  'w-full px-3 py-2 rounded-xl text-sm bg-white dark:bg-neutral-800 border border-neutral-200 dark:border-neutral-700 focus:outline-none focus:ring-2 focus:ring-emerald-500';

export function buildLaboratoriesPanel(panel) {
  const name = el('input', {
    id: 'new-lab-name',
    type: 'text',
    placeholder: 'Nombre del laboratorio',
    required: true,
    autocomplete: 'off',
    maxlength: '150',
    class: FIELD,
  });
  const submit = el(
    'button',
    {
      type: 'submit',
      class: 'w-full py-2 rounded-xl text-sm font-semibold bg-emerald-600 hover:bg-emerald-700 text-white disabled:opacity-50',
    },
    'Crear Laboratorio'
  );
  const form = el(
    'form',
    {
      id: 'lab-form',
      class: 'flex flex-col gap-2 p-4 rounded-2xl bg-neutral-50 dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800',
    },
    el('h3', { class: 'text-sm font-bold' }, 'Crear Laboratorio'),
    name,
    submit
  );
  const list = el('div', { id: 'laboratorios-list', class: 'flex flex-col gap-2' });
  panel.replaceChildren(form, el('h3', { class: 'text-sm font-bold mt-2' }, 'Laboratorios Registrados'), list);
  return { form, name, submit, list };
}

/** Draws the cards; `onRename(lab)` for each card's "Renombrar". */
export function renderLaboratoriosList(list, labs, { onRename }) {
  if (labs.length === 0) {
    list.replaceChildren(
      el(
        'div',
        { class: 'p-6 text-center text-xs text-neutral-400 border-2 border-dashed border-neutral-200 dark:border-neutral-700 rounded-2xl' },
        NO_LABORATORIES
      )
    );
    return;
  }
  list.replaceChildren(
    ...labs.map((lab) =>
      el(
        'div',
        {
          class:
            'lab-card flex items-center justify-between gap-2 p-3 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800',
          dataset: { id: lab.id },
        },
        el(
          'div',
          { class: 'min-w-0 flex flex-col gap-0.5' },
          el('span', { class: 'lab-name text-sm font-bold break-words' }, String(lab.nombre ?? '')),
          el('span', { class: 'lab-owner text-[11px] text-neutral-500 dark:text-neutral-400' }, registeredBy(lab))
        ),
        el(
          'button',
          {
            type: 'button',
            class:
              'btn-rename-lab shrink-0 px-2.5 py-1.5 rounded-lg bg-neutral-100 hover:bg-neutral-200 dark:bg-neutral-800 dark:hover:bg-neutral-700 text-[11px] font-semibold text-neutral-700 dark:text-neutral-200',
            on: { click: () => onRename(lab) },
          },
          'Renombrar'
        )
      )
    )
  );
}

/** The rename dialog (built once): the laboratory's new name. */
export function labRenameDialog() {
  const name = el('input', { id: 'rename-lab-name', type: 'text', maxlength: '150', autocomplete: 'off', class: `${FIELD} mt-4` });
  const refs = modalCard('lab-rename-modal', {
    zIndex: 'z-[100]',
    body: [name],
    buttons: [
      { key: 'cancel', label: 'Cancelar' },
      { key: 'save', label: 'Guardar', tone: 'main', submit: true },
    ],
  });
  if (!refs.name) refs.name = name;
  return refs;
}

export function fillLabRenameDialog(refs, lab) {
  refs.title.textContent = 'Renombrar laboratorio';
  refs.text.textContent = `Las promociones de «${lab.nombre ?? ''}» mostrarán el nombre nuevo.`;
  refs.name.value = String(lab.nombre ?? '');
}
