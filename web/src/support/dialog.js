// The support dialog's markup, built once into #soporte-modal.
import { byId, svgIcon } from '../dom.js';
import { el, replaceChildren } from '../ui/el.js';
import { ICON_CROSS } from '../dialogs/icons.js';

const FIELD =
  'w-full px-3 py-2.5 rounded-xl border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800 text-sm text-neutral-800 dark:text-neutral-100 focus:outline-none focus:ring-2 focus:ring-emerald-500';

// `onSubmit(event)` and `onClose()` are the dialog's two actions.
export function buildSupportDialog({ onSubmit, onClose }) {
  const modal = byId('soporte-modal');
  if (!modal) return;
  replaceChildren(
    modal,
    el(
      'div',
      {
        class:
          'modal-anim relative w-full max-w-sm rounded-3xl bg-white dark:bg-neutral-900 shadow-2xl p-6 max-h-full overflow-y-auto custom-scrollbar',
      },
      el(
        'button',
        {
          id: 'close-soporte-modal-btn',
          type: 'button',
          title: 'Cerrar',
          class:
            'absolute top-3 right-3 w-8 h-8 rounded-full flex items-center justify-center text-neutral-400 hover:text-neutral-700 dark:hover:text-white hover:bg-neutral-100 dark:hover:bg-neutral-800 transition-colors',
          on: { click: onClose },
        },
        svgIcon(ICON_CROSS('w-4 h-4'))
      ),
      el('h3', { class: 'text-base font-bold text-neutral-800 dark:text-white' }, 'Soporte Técnico'),
      el('p', { class: 'mt-1 text-xs text-neutral-500 dark:text-neutral-400' }, 'Describe tu problema a continuación'),
      el(
        'form',
        { id: 'soporte-form', class: 'mt-4 flex flex-col gap-3', autocomplete: 'off', on: { submit: onSubmit } },
        el('input', {
          id: 'soporte-nombre',
          name: 'nombre',
          type: 'text',
          placeholder: 'Tu Nombre',
          required: true,
          maxlength: '200',
          class: FIELD,
        }),
        el('textarea', {
          id: 'soporte-desc',
          name: 'descripcion',
          rows: '4',
          placeholder: 'Describe qué sucedió...',
          required: true,
          maxlength: '5000',
          class: `${FIELD} resize-none`,
        }),
        el(
          'label',
          { for: 'soporte-foto', class: 'text-[11px] font-semibold text-neutral-500 dark:text-neutral-400' },
          'Fotografía o Captura (Max. 5MB)'
        ),
        el('input', {
          id: 'soporte-foto',
          name: 'foto',
          type: 'file',
          accept: 'image/*',
          class:
            'text-xs text-neutral-600 dark:text-neutral-300 file:mr-2 file:px-3 file:py-1.5 file:rounded-lg file:border-0 file:bg-emerald-50 file:text-emerald-700',
        }),
        el(
          'button',
          {
            id: 'soporte-submit',
            type: 'submit',
            class:
              'mt-1 w-full py-2.5 rounded-xl bg-emerald-600 hover:bg-emerald-700 disabled:opacity-60 disabled:cursor-wait text-white text-sm font-semibold shadow-md shadow-emerald-600/20 transition-colors',
          },
          'Enviar Reporte'
        )
      ),
      el(
        'section',
        { id: 'soporte-propios', class: 'hidden mt-5 flex flex-col gap-2' },
        el('h4', { class: 'text-xs font-bold uppercase tracking-wider text-neutral-500 dark:text-neutral-400' }, 'Mis solicitudes'),
        el('div', { id: 'soporte-propios-list', class: 'flex flex-col gap-2' })
      )
    )
  );
}

// The tickets filed from this workstation, newest first, with the answer
// when there is one. Every value is text.
export function renderOwnTickets(tickets) {
  const section = byId('soporte-propios');
  const list = byId('soporte-propios-list');
  if (!section || !list) return;
  section.classList.toggle('hidden', tickets.length === 0);
  replaceChildren(
    list,
    tickets.map((t) =>
      el(
        'article',
        { class: 'own-ticket p-2.5 rounded-xl bg-neutral-50 dark:bg-neutral-800 text-xs flex flex-col gap-1', dataset: { id: t.id } },
        el(
          'div',
          { class: 'flex items-start justify-between gap-2' },
          el(
            'p',
            { class: 'own-ticket-desc min-w-0 text-neutral-700 dark:text-neutral-200 break-words line-clamp-2' },
            String(t.descripcion ?? '')
          ),
          el(
            'span',
            { class: 'own-ticket-state shrink-0 text-[9px] font-bold text-neutral-500' },
            t.estado === 'resuelto' ? 'RESUELTO' : 'ENVIADO'
          )
        ),
        t.respuesta
          ? el(
              'p',
              {
                class:
                  'own-ticket-answer p-2 rounded-lg bg-emerald-50 dark:bg-emerald-500/10 text-emerald-800 dark:text-emerald-200 whitespace-pre-line break-words',
              },
              `Respuesta: ${t.respuesta}`
            )
          : el('p', { class: 'own-ticket-waiting text-[11px] text-neutral-400' }, 'Sin respuesta todavía.')
      )
    )
  );
}
