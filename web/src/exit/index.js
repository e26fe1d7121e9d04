// Exit protection: every close (the title bar's button, or the system's close
// request that the host turns into `show-exit-modal`) opens the exit dialog.
// Workstation users ask an administrator; whoever knows the exit password
// closes the program (also offline once this workstation learned it); a
// logged-in administrator can close, restart or update every workstation.
import { apiGet, apiPostJson, apiPostMultipart, noAnswer, refusalText } from '../api/client.js';
import { showConfirm } from '../dialogs/confirm.js';
import { byId, hide, show } from '../dom.js';
import { showToast } from '../dialogs/toast.js';
import { clearAllCache } from '../frame/cache.js';
import { closeMenu } from '../frame/menu.js';
import { hostOffers } from '../host/bridge.js';
import { emitPublic, emitStaff } from '../realtime/connection.js';
import { EVENTS, comandoGlobalDispositivos, solicitarIntervencion } from '../realtime/events.js';
import { readIdentity } from '../fleet/identity.js';
import { openRegistrationModal } from '../fleet/registration.js';
import { backoffText, exitBackoff } from '../security/backoff.js';
import { getCurrentUser, isAdministrator } from '../state/session.js';
import { hasLearnedExitPassword, learnExitPassword, matchesLearnedExitPassword } from './learned.js';
import { setRequestButton } from './requestButton.js';
import { setupSetExitPassword } from './setPassword.js';

const EXIT_MOTIVO = 'Solicitud de autorización de cierre de aplicación';
const TEXT_OFFLINE_WRONG = 'Sin internet. Contraseña offline incorrecta.';
// A workstation learns the exit password the first time the server accepts
// it; before that, offline, no password is right or wrong.
const TEXT_OFFLINE_UNCHECKED = 'Sin conexión: la contraseña de salida solo puede comprobarse tras conectar con el servidor.';
const FOCUS_DELAY_MS = 100;

const field = () => byId('exit-password');

function showAdminView() {
  hide(byId('exit-view-user'));
  show(byId('exit-view-admin'));
  (isAdministrator() ? show : hide)(byId('admin-exit-global-actions'));
  field().value = '';
  setTimeout(() => field()?.focus(), FOCUS_DELAY_MS);
}

function requestExitApp() {
  if (isAdministrator()) {
    showAdminView();
  } else {
    show(byId('exit-view-user'));
    hide(byId('exit-view-admin'));
    hide(byId('admin-exit-global-actions'));
    hide(byId('exit-request-status'));
    setRequestButton('ready');
  }
  show(byId('exit-modal'));
}

// Clears the caches, then closes the window (which ends the program).
async function closeThisWorkstation() {
  await clearAllCache();
  const host = hostOffers('window', 'close');
  if (host) await host.window.close();
}

let requesting = false;

async function requestExit() {
  if (requesting) return;
  const identity = readIdentity();
  // Without a device id no approval could ever reach this workstation:
  // it registers first.
  if (identity.deviceId === null) {
    hide(byId('exit-modal'));
    openRegistrationModal();
    showToast('Registra este equipo antes de solicitar el cierre.', 'warning');
    return;
  }
  requesting = true;
  setRequestButton('sending');
  const fields = {
    pc_id: identity.deviceId,
    user_code: identity.userCode ?? identity.deviceName ?? 'Usuario',
    tipo: 'exit',
    motivo: EXIT_MOTIVO,
  };
  try {
    const result = await apiPostMultipart('solicitar_intervencion.php', fields);
    if (result.ok) {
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
      const status = byId('exit-request-status');
      status.textContent = 'Solicitud de cierre enviada a Máquinas. Esperando autorización del administrador...';
      show(status);
      setRequestButton('waiting');
      showToast('Solicitud enviada al Administrador en Máquinas', 'info');
    } else {
      setRequestButton('retry');
      showToast(noAnswer(result) ? 'Error de conexión al enviar solicitud' : refusalText(result, 'Error al enviar solicitud'), 'error');
    }
  } finally {
    requesting = false;
  }
}

let verifying = false;

async function onExitSubmit(event) {
  event.preventDefault();
  const password = field().value;
  if (password === '' || verifying) return;
  verifying = true;
  try {
    const result = await apiPostJson('verify_admin_password.php', { password });
    if (result.ok) {
      exitBackoff.clear();
      await learnExitPassword(password);
      await closeThisWorkstation();
      return;
    }
    if (!noAnswer(result)) {
      showToast(refusalText(result, 'Contraseña incorrecta'), 'error');
      return;
    }
    const wait = exitBackoff.waitMs();
    if (wait > 0) {
      showToast(backoffText(wait), 'error');
      return;
    }
    if (await matchesLearnedExitPassword(password)) {
      exitBackoff.clear();
      await closeThisWorkstation();
      return;
    }
    exitBackoff.fail();
    showToast(hasLearnedExitPassword() ? TEXT_OFFLINE_WRONG : TEXT_OFFLINE_UNCHECKED, 'error');
  } finally {
    verifying = false;
  }
}

let commanding = false;

const FLEET_QUESTIONS = {
  exit: '¿Cerrar el programa en todas las máquinas?',
  relaunch: '¿Reiniciar el programa en todas las máquinas?',
  update: '¿Actualizar el programa en todas las máquinas?',
};

// How many machines a fleet-wide command reaches, as the server lists them.
function fleetReachText(devices) {
  if (!Array.isArray(devices)) return 'No se pudo saber cuántas máquinas hay: llegará a todas las registradas, esta incluida.';
  const online = devices.filter((d) => d && d.estado === 'online').length;
  const n = devices.length;
  return `Llegará a ${n === 1 ? 'la única máquina registrada' : `las ${n} máquinas registradas`} (${online} en línea), esta incluida.`;
}

// Resolves true once the administrator confirmed, knowing how many
// machines the command reaches.
async function confirmFleetCommand(comando) {
  const listed = await apiGet('get_dispositivos.php', {});
  const devices = listed.ok && Array.isArray(listed.body.dispositivos) ? listed.body.dispositivos : null;
  return new Promise((resolve) => {
    showConfirm(FLEET_QUESTIONS[comando], fleetReachText(devices), () => resolve(true));
    // Any other end of the dialog (Cancelar, a newer question) is a no.
    const modal = byId('confirm-modal');
    const observer = new MutationObserver(() => {
      if (!modal.classList.contains('hidden')) return;
      observer.disconnect();
      resolve(false);
    });
    observer.observe(modal, { attributes: true, attributeFilter: ['class'] });
  });
}

// The global command of the dialog: once the administrator confirmed with
// the number of machines, the exit password is verified online and the
// relay confirmed the command, this workstation follows.
async function handleGlobalCommandInExit(comando) {
  const password = field().value;
  if (password === '') {
    showToast('Ingresa la contraseña primero', 'warning');
    return;
  }
  if (commanding) return;
  commanding = true;
  try {
    if (!(await confirmFleetCommand(comando))) return;
    const result = await apiPostJson('verify_admin_password.php', { password });
    if (!result.ok) {
      showToast(noAnswer(result) ? `Error de conexión: ${result.message}` : refusalText(result, 'Contraseña incorrecta'), 'error');
      return;
    }
    const user = getCurrentUser();
    const sent = await emitStaff(EVENTS.COMANDO_GLOBAL_DISPOSITIVOS, (token) =>
      comandoGlobalDispositivos({ comando, admin: user ? user.username : 'Admin', token })
    );
    if (!sent.ok) return;
    showToast('Comando enviado a todos los equipos', 'success');
    if (comando === 'exit') {
      await closeThisWorkstation();
    } else if (comando === 'relaunch') {
      const host = hostOffers('process', 'relaunch');
      if (host) host.process.relaunch().catch((err) => console.warn('No se pudo reiniciar:', err));
    }
  } finally {
    commanding = false;
  }
}

export function setupExit() {
  byId('close-btn')?.addEventListener('click', requestExitApp);
  byId('close-exit-modal-btn')?.addEventListener('click', () => hide(byId('exit-modal')));
  byId('btn-request-exit-intervention')?.addEventListener('click', requestExit);
  byId('btn-toggle-admin-exit')?.addEventListener('click', showAdminView);
  byId('btn-toggle-user-exit')?.addEventListener('click', () => {
    hide(byId('exit-view-admin'));
    show(byId('exit-view-user'));
  });
  byId('exit-form')?.addEventListener('submit', onExitSubmit);
  byId('btn-close-all')?.addEventListener('click', () => handleGlobalCommandInExit('exit'));
  byId('btn-restart-all')?.addEventListener('click', () => handleGlobalCommandInExit('relaunch'));
  byId('btn-update-all')?.addEventListener('click', () => handleGlobalCommandInExit('update'));
  const host = hostOffers('listen');
  if (host) {
    host.listen('show-exit-modal', requestExitApp).catch((err) => console.warn('show-exit-modal:', err));
  }
  setupSetExitPassword(closeMenu);
  setRequestButton('ready');
}
