// "Solicitar Intervención" from the main menu, on every workstation: the
// person asks an administrator to close, restart or update this machine.
import { apiPostMultipart, noAnswer, refusalText } from '../api/client.js';
import { byId, hide, show } from '../dom.js';
import { showToast } from '../dialogs/toast.js';
import { closeMenu } from '../frame/menu.js';
import { emitPublic } from '../realtime/connection.js';
import { EVENTS, solicitarIntervencion } from '../realtime/events.js';
import { KEYS, readText } from '../storage.js';
import { el, replaceChildren } from '../ui/el.js';

const FIELD =
  'w-full px-3 py-2.5 rounded-xl border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800 text-sm text-neutral-800 dark:text-neutral-100 focus:outline-none focus:ring-2 focus:ring-amber-500';

function buildModal() {
  const modal = byId('intervencion-modal');
  if (!modal || byId('intervencion-form')) return;
  replaceChildren(
    modal,
    el(
      'div',
      {
        class:
          'modal-anim relative w-full max-w-xs rounded-3xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800 shadow-2xl p-6',
      },
      el('h3', { class: 'text-base font-bold text-neutral-800 dark:text-white mb-4' }, 'Solicitar Intervención'),
      el(
        'form',
        { id: 'intervencion-form', class: 'flex flex-col gap-2', autocomplete: 'off', on: { submit: onSubmit } },
        el('label', { for: 'int-tipo', class: 'text-[11px] font-semibold text-neutral-600 dark:text-neutral-300' }, 'Tipo de Intervención'),
        el(
          'select',
          { id: 'int-tipo', class: FIELD },
          el('option', { value: 'exit' }, 'Cierre de aplicación'),
          el('option', { value: 'relaunch' }, 'Reinicio'),
          el('option', { value: 'update' }, 'Actualización')
        ),
        el('label', { for: 'int-motivo', class: 'mt-1 text-[11px] font-semibold text-neutral-600 dark:text-neutral-300' }, 'Motivo'),
        el('textarea', {
          id: 'int-motivo',
          rows: '3',
          required: true,
          maxlength: '2000',
          placeholder: 'Ej. El programa se congeló...',
          class: `${FIELD} resize-none`,
        }),
        el(
          'div',
          { class: 'mt-3 flex gap-2' },
          el(
            'button',
            {
              id: 'int-cancel-btn',
              type: 'button',
              class:
                'flex-1 py-2.5 rounded-xl bg-neutral-100 dark:bg-neutral-800 hover:bg-neutral-200 dark:hover:bg-neutral-700 text-neutral-700 dark:text-neutral-200 text-sm font-semibold',
              on: { click: () => hide(modal) },
            },
            'Cancelar'
          ),
          el(
            'button',
            {
              id: 'int-submit-btn',
              type: 'submit',
              class: 'flex-1 py-2.5 rounded-xl bg-amber-500 hover:bg-amber-600 disabled:opacity-60 text-white text-sm font-semibold',
            },
            'Enviar Solicitud'
          )
        )
      )
    )
  );
}

function openInterventionModal() {
  closeMenu();
  buildModal();
  show(byId('intervencion-modal'));
}

let sending = false;

async function onSubmit(event) {
  event.preventDefault();
  if (sending) return;
  const form = byId('intervencion-form');
  const button = byId('int-submit-btn');
  // No fall-back here: a machine without a stored identity sends "null".
  const fields = {
    pc_id: readText(KEYS.DEVICE_ID) ?? 'null',
    user_code: readText(KEYS.USER_CODE) ?? 'null',
    tipo: byId('int-tipo').value,
    motivo: byId('int-motivo').value,
  };
  sending = true;
  button.disabled = true;
  try {
    const result = await apiPostMultipart('solicitar_intervencion.php', fields);
    if (result.ok) {
      try {
        emitPublic(
          EVENTS.SOLICITAR_INTERVENCION,
          solicitarIntervencion({
            id: result.body.id,
            pcId: fields.pc_id,
            userCode: fields.user_code,
            tipo: fields.tipo,
            motivo: fields.motivo,
          })
        );
      } catch (err) {
        console.warn('solicitar_intervencion:', err);
      }
      showToast('Solicitud enviada correctamente', 'success');
      hide(byId('intervencion-modal'));
      form.reset();
    } else if (noAnswer(result)) {
      showToast('Error al enviar la solicitud', 'error');
    } else {
      // Refused: the modal stays open with what was typed.
      showToast(refusalText(result, 'No se pudo enviar la solicitud'), 'error');
    }
  } finally {
    sending = false;
    button.disabled = false;
  }
}

export function setupInterventionRequest() {
  byId('btn-menu-intervencion')?.addEventListener('click', openInterventionModal);
}
