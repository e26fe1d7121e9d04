// The exit request button's states: ready, sending, waiting, retry.
import { byId, svgIcon } from '../dom.js';

const CHAT =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" fill="none" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M21 11.5a8.4 8.4 0 0 1-9 8.4 8.6 8.6 0 0 1-3.8-.9L3 21l1.9-5.2A8.4 8.4 0 1 1 21 11.5z"/></svg>';
const SPIN =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4 animate-spin" fill="none" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" stroke="currentColor" stroke-width="3" opacity="0.3"/><path d="M21 12a9 9 0 0 0-9-9" stroke="currentColor" stroke-width="3" stroke-linecap="round"/></svg>';
const CHECK =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" fill="none" viewBox="0 0 24 24" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><path d="M5 13l4 4L19 7"/></svg>';

const STATES = {
  ready: { icon: CHAT, text: 'Solicitar cierre', disabled: false },
  sending: { icon: SPIN, text: 'Enviando solicitud...', disabled: true },
  waiting: { icon: CHECK, text: 'Solicitud en espera', disabled: true },
  retry: { icon: CHAT, text: 'Reintentar solicitar cierre', disabled: false },
};

export function setRequestButton(state) {
  const button = byId('btn-request-exit-intervention');
  if (!button) return;
  const { icon, text, disabled } = STATES[state];
  const label = document.createElement('span');
  label.textContent = text;
  button.replaceChildren(svgIcon(icon), label);
  button.disabled = disabled;
  button.dataset.state = state;
}
