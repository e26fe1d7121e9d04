// The staff composer under the chat (announcement, global alert, reminder)
// and the "Alerta Global" tab, which sends through the same path. It never
// loses work: everything that can be checked is checked before an image is
// uploaded, and after a failure the text and the image stay.
// Under the composer, the sender's own recent alerts and reminders with
// their receipts ("visto por N de M equipos").
import { apiGet, apiPostJson, apiPostMultipart, noAnswer, refusalText } from '../api/client.js';
import { byId, hide, isShown, show, svgIcon } from '../dom.js';
import { showToast } from '../dialogs/toast.js';
import { addMessage } from '../feed/message.js';
import { TEXT_DISCONNECTED, emitStaff, isConnected } from '../realtime/connection.js';
import { EVENTS, enviarMensajeGlobal, nuevoRecordatorio } from '../realtime/events.js';
import { startSessionPoll } from '../state/polls.js';
import { getCurrentUser, getSessionGeneration, isCurrentSession } from '../state/session.js';
import { el, replaceChildren } from '../ui/el.js';
import { changeDetector, latestOnly } from '../ui/latest.js';
import { TEXT_EMPTY, planSend, receiptLine } from './compose.js';
import { followTargetChoices, reloadTargetChoices } from '../targets/choices.js';
import { buildTargetPicker } from '../targets/picker.js';
import { everyone, sentToText, targetField, targetPayload, targetProblem } from '../targets/logic.js';

const RECEIPTS_POLL_MS = 10000;
const TEXT_NETWORK = 'Error de red al enviar el mensaje';

const PLANE =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M22 2L11 13"/><path d="M22 2l-7 20-4-9-9-4 20-7z"/></svg>';
const SPIN =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 animate-spin" viewBox="0 0 24 24" fill="none" aria-hidden="true"><circle cx="12" cy="12" r="9" stroke="currentColor" stroke-width="3" opacity="0.3"/><path d="M21 12a9 9 0 0 0-9-9" stroke="currentColor" stroke-width="3" stroke-linecap="round"/></svg>';
const CLIP =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M21.4 11.1l-9.2 9.2a6 6 0 0 1-8.5-8.5l9.2-9.2a4 4 0 0 1 5.7 5.7l-9.2 9.2a2 2 0 0 1-2.8-2.8l8.5-8.5"/></svg>';
const SMALL_FIELD =
  'w-16 px-1.5 py-1 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-800 text-[11px]';

let attached = null; // the chosen image file
let sending = false;
// Where an alert or a reminder goes: the composer's and the tab's own.
let composerTarget = null;
let tabTarget = null;

function buildComposer() {
  const area = byId('chat-input-area');
  if (!area || byId('chat-form')) return;
  const type = el(
    'select',
    {
      id: 'chat-msg-type',
      class: 'px-2 py-1 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-800 text-[11px]',
      on: { change: showOptions },
    },
    el('option', { value: 'anuncio' }, 'Anuncio Rápido (Local)'),
    el('option', { value: 'global' }, 'Alerta Global'),
    el('option', { value: 'recordatorio' }, 'Recordatorio')
  );
  composerTarget = buildTargetPicker({ name: 'chat-destino' });
  const file = el('input', {
    id: 'chat-attach-input',
    type: 'file',
    accept: 'image/*',
    class: 'hidden',
    on: { change: () => attach(file.files && file.files[0] ? file.files[0] : null) },
  });
  replaceChildren(
    area,
    el(
      'div',
      { class: 'flex flex-wrap items-center gap-2 mb-1.5 text-[11px] text-neutral-600 dark:text-neutral-300' },
      type,
      el(
        'div',
        { id: 'opts-global', class: 'hidden flex items-center gap-1' },
        el('label', { for: 'global-duration' }, 'Tiempo (segundos):'),
        el('input', { id: 'global-duration', type: 'number', min: '1', value: '5', class: SMALL_FIELD })
      ),
      el(
        'div',
        { id: 'opts-recordatorio', class: 'hidden flex flex-wrap items-center gap-1' },
        el('label', { for: 'recordatorio-expiration-date' }, 'Expira:'),
        el('input', {
          id: 'recordatorio-expiration-date',
          type: 'datetime-local',
          class: 'px-1.5 py-1 rounded-lg border border-neutral-200 dark:border-neutral-700 bg-white dark:bg-neutral-800 text-[11px]',
        }),
        el('label', { for: 'recordatorio-screen-time' }, 'T. Pantalla (s):'),
        el('input', {
          id: 'recordatorio-screen-time',
          type: 'number',
          min: '0',
          value: '0',
          class: SMALL_FIELD,
          title: 'Tiempo que estará bloqueada en pantalla (0 para cerrar libremente)',
        })
      )
    ),
    el('div', { id: 'opts-destino', class: 'hidden mb-1.5' }, composerTarget.root),
    el(
      'form',
      { id: 'chat-form', class: 'flex items-center gap-2', autocomplete: 'off', on: { submit: onSubmit } },
      el(
        'button',
        {
          id: 'btn-chat-attach',
          type: 'button',
          title: 'Adjuntar Imagen',
          class:
            'relative shrink-0 w-9 h-9 rounded-full flex items-center justify-center text-neutral-500 hover:text-emerald-600 hover:bg-neutral-100 dark:hover:bg-neutral-800',
          on: { click: () => file.click() },
        },
        svgIcon(CLIP),
        el('span', { id: 'chat-attach-indicator', class: 'hidden absolute top-1 right-1 w-2 h-2 rounded-full bg-emerald-500' })
      ),
      file,
      el('input', {
        id: 'chat-input',
        type: 'text',
        placeholder: 'Escribe el mensaje...',
        maxlength: '5000',
        class:
          'flex-1 min-w-0 px-3 py-2 rounded-full border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800 text-sm focus:outline-none focus:ring-2 focus:ring-emerald-500',
      }),
      el(
        'button',
        {
          id: 'chat-submit-btn',
          type: 'submit',
          class:
            'shrink-0 w-9 h-9 rounded-full flex items-center justify-center bg-emerald-600 hover:bg-emerald-700 disabled:opacity-60 text-white',
        },
        svgIcon(PLANE)
      )
    ),
    el('div', {
      id: 'broadcast-receipts',
      class:
        'hidden mt-1.5 max-h-20 overflow-y-auto custom-scrollbar flex flex-col gap-0.5 text-[10px] text-neutral-500 dark:text-neutral-400',
    })
  );
}

function showOptions() {
  const type = byId('chat-msg-type')?.value;
  (type === 'global' ? show : hide)(byId('opts-global'));
  (type === 'recordatorio' ? show : hide)(byId('opts-recordatorio'));
  (type === 'global' || type === 'recordatorio' ? show : hide)(byId('opts-destino'));
}

function attach(file) {
  attached = file;
  (file ? show : hide)(byId('chat-attach-indicator'));
}

function setSending(on) {
  sending = on;
  const button = byId('chat-submit-btn');
  if (!button) return;
  button.disabled = on;
  button.replaceChildren(svgIcon(on ? SPIN : PLANE));
}

// Empties the text and the image; the type and the options stay.
function clearComposer() {
  const input = byId('chat-input');
  if (input) input.value = '';
  const file = byId('chat-attach-input');
  if (file) file.value = '';
  attach(null);
}

async function uploadImage() {
  const result = await apiPostMultipart('upload_broadcast_image.php', { imagen: attached });
  if (result.ok && typeof result.body.url === 'string') return result.body.url;
  showToast(noAnswer(result) ? TEXT_NETWORK : refusalText(result, 'Error al subir imagen'), 'error');
  return null;
}

// The one way a global alert leaves: the composer and the "Alerta Global" tab.
async function sendGlobalAlert({ text, imageUrl = null, seconds, target = everyone() }) {
  const user = getCurrentUser();
  const destino = targetPayload(target);
  const sent = await emitStaff(EVENTS.ENVIAR_MENSAJE_GLOBAL, (token) =>
    enviarMensajeGlobal({
      role: user?.role,
      username: user?.username,
      mensaje: text,
      imagenUrl: imageUrl,
      duracionPantalla: seconds,
      token,
      destino,
    })
  );
  if (sent.ok) {
    showToast(destino === null ? 'Mensaje global enviado' : sentToText('Mensaje', sent), 'success');
  }
  return sent.ok;
}

async function createReminder(plan, imageUrl, target) {
  const user = getCurrentUser();
  const result = await apiPostJson('crear_recordatorio.php', {
    mensaje: plan.text,
    imagen_url: imageUrl,
    fecha_expiracion: plan.expiry,
    duracion_pantalla: plan.seconds,
    created_by: user?.id,
    destino: targetField(target),
  });
  if (!result.ok) {
    showToast(noAnswer(result) ? TEXT_NETWORK : refusalText(result, 'Error al crear recordatorio'), 'error');
    return false;
  }
  if (isConnected()) {
    await emitStaff(EVENTS.NUEVO_RECORDATORIO, (token) =>
      nuevoRecordatorio({
        role: user?.role,
        username: user?.username,
        recordatorio: result.body.recordatorio,
        token,
      })
    );
  }
  showToast('Recordatorio creado exitosamente', 'success');
  return true;
}

function announce(text) {
  // The sender's own words, shown as typed (the history takes markup).
  const escaped = text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  addMessage(getCurrentUser()?.username ?? '', escaped, 'user-message');
}

async function onSubmit(event) {
  event.preventDefault();
  if (sending) return;
  const plan = planSend({
    type: byId('chat-msg-type')?.value,
    text: byId('chat-input')?.value,
    hasImage: attached !== null,
    expiryValue: byId('recordatorio-expiration-date')?.value,
    screenTime: byId('recordatorio-screen-time')?.value,
    globalSeconds: byId('global-duration')?.value,
  });
  const target = composerTarget ? composerTarget.value() : everyone();
  const problem = plan.error ?? (plan.type === 'anuncio' ? null : targetProblem(target));
  if (problem) {
    showToast(problem, 'error');
    return;
  }
  if (plan.type === 'anuncio') {
    announce(plan.text);
    byId('chat-input').value = '';
    return;
  }
  // A global alert without the connection or a token would only upload.
  if (plan.type === 'global' && !isConnected()) {
    showToast(TEXT_DISCONNECTED, 'error');
    return;
  }
  setSending(true);
  try {
    const imageUrl = plan.upload ? await uploadImage() : null;
    if (plan.upload && imageUrl === null) return;
    const done =
      plan.type === 'global'
        ? await sendGlobalAlert({ text: plan.text, imageUrl, seconds: plan.seconds, target })
        : await createReminder(plan, imageUrl, target);
    if (done) {
      clearComposer();
      setTimeout(() => loadReceipts(), 1500);
    }
  } catch (err) {
    console.error('Error al enviar el mensaje:', err);
    showToast(TEXT_NETWORK, 'error');
  } finally {
    setSending(false);
  }
}

function buildBroadcastTab() {
  const panel = byId('panel-broadcast');
  if (!panel || byId('broadcast-message')) return;
  tabTarget = buildTargetPicker({ name: 'broadcast-destino' });
  const area = el('textarea', {
    id: 'broadcast-message',
    rows: '4',
    maxlength: '5000',
    placeholder: 'Escribe el mensaje...',
    class:
      'w-full px-3 py-2.5 rounded-xl border border-neutral-200 dark:border-neutral-700 bg-neutral-50 dark:bg-neutral-800 text-sm resize-none focus:outline-none focus:ring-2 focus:ring-red-500',
  });
  const button = el(
    'button',
    {
      id: 'btn-send-broadcast',
      type: 'button',
      class: 'w-full py-2.5 rounded-xl bg-red-600 hover:bg-red-700 disabled:opacity-60 text-white text-sm font-semibold',
      on: {
        click: async () => {
          const text = area.value.trim();
          const target = tabTarget.value();
          const problem = text === '' ? TEXT_EMPTY : targetProblem(target);
          if (problem) {
            showToast(problem, 'error');
            return;
          }
          button.disabled = true;
          try {
            const field = byId('global-duration');
            const seconds = field ? Math.max(0, Number.parseInt(field.value, 10) || 0) : 5;
            if (await sendGlobalAlert({ text, seconds, target })) {
              area.value = '';
              setTimeout(() => loadReceipts(), 1500);
            }
          } finally {
            button.disabled = false;
          }
        },
      },
    },
    'Emitir Mensaje'
  );
  replaceChildren(
    panel,
    el('h2', { class: 'text-sm font-bold text-neutral-800 dark:text-white' }, 'Enviar Alerta Global'),
    el(
      'p',
      { class: 'text-xs text-neutral-500 dark:text-neutral-400' },
      'Este mensaje aparecerá instantáneamente en las pantallas de los equipos conectados del destino elegido.'
    ),
    area,
    tabTarget.root,
    button
  );
}

// --- receipts of the sender's own messages

const requestReceipts = latestOnly((signal) => apiGet('get_recibos_mensajes.php', {}, { signal }));
let receiptsChanged = changeDetector();

async function loadReceipts() {
  const generation = getSessionGeneration();
  const result = await requestReceipts();
  if (result === null || !result.ok || !isCurrentSession(generation)) return;
  const items = Array.isArray(result.body.mensajes) ? result.body.mensajes.slice(0, 5) : [];
  if (receiptsChanged(items)) renderReceipts(items);
}

function renderReceipts(items) {
  const box = byId('broadcast-receipts');
  if (!box) return;
  replaceChildren(
    box,
    items.map((m) =>
      el(
        'p',
        { class: 'receipt-row truncate', dataset: { clave: m.clave } },
        el('span', { class: 'font-semibold' }, m.tipo === 'recordatorio' ? 'Recordatorio' : 'Alerta'),
        ': ',
        el('span', { class: 'receipt-count font-semibold text-emerald-600 dark:text-emerald-400' }, receiptLine(m)),
        ` — ${String(m.mensaje ?? '').slice(0, 60) || '(imagen)'}`
      )
    )
  );
  (items.length > 0 ? show : hide)(box);
}

// At each staff login; answers what undoes it.
export function startComposer() {
  buildComposer();
  showOptions();
  buildBroadcastTab();
  const stopChoices = followTargetChoices((choices) => {
    composerTarget?.setChoices(choices);
    tabTarget?.setChoices(choices);
  });
  reloadTargetChoices();
  const stop = startSessionPoll(async () => {
    if (isShown(byId('panel-chat'))) await loadReceipts();
  }, RECEIPTS_POLL_MS);
  return () => {
    stop();
    stopChoices();
    composerTarget?.setValue(everyone());
    tabTarget?.setValue(everyone());
    requestReceipts.cancel();
    receiptsChanged = changeDetector();
    renderReceipts([]);
    clearComposer();
  };
}
