// The workstation's registration: the start-up check 1.5 s after start, the
// registration modal (no way around it on a first run) and the rename.
import { apiPostMultipart, refusalText } from '../api/client.js';
import { byId, hide, show } from '../dom.js';
import { showToast } from '../dialogs/toast.js';
import { closeMenu } from '../frame/menu.js';
import { registerOnSocket } from '../realtime/connection.js';
import {
  isRegistered, makeUserCode, newDeviceId, readIdentity, registrationName, repairIdentity, writeIdentity,
} from './identity.js';

export const REGISTRATION_CHECK_MS = 1500;
export const RELOAD_AFTER_MS = 1500;

export function openRegistrationModal({ rename = false } = {}) {
  const field = byId('reg-device-name');
  if (field) {
    const { userName } = readIdentity();
    field.value = rename && userName ? userName : field.value;
  }
  show(byId('register-device-modal'));
  setTimeout(() => field?.focus(), 100);
}

function sendRegistration({ deviceId, name, userCode }) {
  return apiPostMultipart('register_device.php', { device_id: deviceId, nombre: name, user_code: userCode });
}

export function ensureUserRegistered() {
  const identity = repairIdentity();
  if (!isRegistered(identity)) {
    openRegistrationModal();
    return;
  }
  sendRegistration({ deviceId: identity.pcId, name: identity.userName, userCode: identity.userCode })
    .then((r) => { if (!r.ok) console.warn('register_device.php:', r.message); });
}

let registering = false;

async function onRegisterSubmit(event) {
  event.preventDefault();
  if (registering) return;
  const name = registrationName(byId('reg-device-name')?.value);
  if (name === null) return;
  const identity = {
    deviceId: readIdentity().deviceId ?? newDeviceId(),
    name,
    userCode: makeUserCode(name),
  };
  const submit = byId('register-device-submit');
  registering = true;
  if (submit) submit.disabled = true;
  try {
    const result = await sendRegistration(identity);
    if (result.answered && !result.ok) {
      // The server refused this name: the machine would never appear in
      // the devices list, so nothing is kept and the form stays.
      showToast(refusalText(result, 'No se pudo registrar el equipo.'), 'error');
      return;
    }
    // Kept also without an answer: the next start sends it again.
    if (!result.answered) console.warn('register_device.php sin respuesta:', result.message);
    writeIdentity(identity);
    registerOnSocket();
    showToast('¡Registro completado!', 'success');
    hide(byId('register-device-modal'));
    setTimeout(() => window.location.reload(), RELOAD_AFTER_MS);
  } finally {
    registering = false;
    if (submit) submit.disabled = false;
  }
}

export function setupRegistration() {
  byId('register-device-form')?.addEventListener('submit', onRegisterSubmit);
  byId('btn-cambiar-nombre')?.addEventListener('click', () => {
    closeMenu();
    openRegistrationModal({ rename: true });
  });
  setTimeout(ensureUserRegistered, REGISTRATION_CHECK_MS);
}
