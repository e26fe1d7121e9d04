// The workstation's registration: the start-up check 1.5 s after start, the
// registration modal (no way around it on a first run) and the rename.
import { apiPostMultipart, refusalText } from '../api/client.js';
import { on, REALTIME_CONNECTED, SERVER_REACHED } from '../bus.js';
import { byId, hide, show } from '../dom.js';
import { showToast } from '../dialogs/toast.js';
import { closeMenu } from '../frame/menu.js';
import { registerOnSocket } from '../realtime/connection.js';
import { isRegistered, makeUserCode, newDeviceId, readIdentity, registrationName, repairIdentity, writeIdentity } from './identity.js';

const REGISTRATION_CHECK_MS = 1500;
const RELOAD_AFTER_MS = 1500;
const TEXT_REGISTERED = '¡Registro completado!';
const TEXT_REGISTRATION_KEPT = 'Registro guardado; se enviará al conectar';

// Set while the stored registration has not reached the server; it is sent
// again as soon as the server answers or the realtime connection is back.
let unsent = false;

export function openRegistrationModal({ rename = false } = {}) {
  const field = byId('reg-device-name');
  if (field) {
    const { userName } = readIdentity();
    field.value = rename && userName ? userName : field.value;
  }
  show(byId('register-device-modal'));
  setTimeout(() => field?.focus(), 100);
}

async function sendRegistration({ deviceId, name, userCode }) {
  const result = await apiPostMultipart('register_device.php', { device_id: deviceId, nombre: name, user_code: userCode });
  unsent = !result.answered;
  return result;
}

function sendStoredRegistration() {
  const identity = repairIdentity();
  if (!isRegistered(identity)) return;
  sendRegistration({ deviceId: identity.pcId, name: identity.userName, userCode: identity.userCode }).then((r) => {
    if (!r.ok) console.warn('register_device.php:', r.message);
  });
}

function ensureUserRegistered() {
  if (!isRegistered(repairIdentity())) {
    openRegistrationModal();
    return;
  }
  sendStoredRegistration();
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
    // Kept also without an answer, and sent once the server is reached.
    if (!result.answered) console.warn('register_device.php sin respuesta:', result.message);
    writeIdentity(identity);
    registerOnSocket();
    if (result.answered) showToast(TEXT_REGISTERED, 'success');
    else showToast(TEXT_REGISTRATION_KEPT, 'warning');
    hide(byId('register-device-modal'));
    // A page that could not keep the identity would only ask again.
    if (isRegistered(readIdentity())) setTimeout(() => window.location.reload(), RELOAD_AFTER_MS);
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
  // Every reconnection sends it again too: the server may have lost the
  // machine, or never heard of it.
  on(REALTIME_CONNECTED, ({ reconnect } = {}) => {
    if (reconnect || unsent) sendStoredRegistration();
  });
  on(SERVER_REACHED, () => {
    if (unsent) sendStoredRegistration();
  });
}
