// Staff login and the user modes: the login dialog (online, offline,
// emergency), logout, the saved login restored at start, a session the
// server ended, and the update offer at start.
import { apiPostJson, noAnswer, refusalText } from '../api/client.js';
import { on, SESSION_CHANGED, SESSION_ENDED_BY_SERVER } from '../bus.js';
import { byId, hide, show } from '../dom.js';
import { showToast } from '../dialogs/toast.js';
import { closeMenu } from '../frame/menu.js';
import { activateTab } from '../frame/tabs.js';
import { backoffText, offlineLoginBackoff } from '../security/backoff.js';
import { endSession, getCurrentUser, isUserRecord, readSavedSession, startSession } from '../state/session.js';
import { applyUserMode } from './modes.js';
import { setupRelogin } from './relogin.js';
import { EMERGENCY_USER, isEmergencyLogin, offlineUser, rememberCredentials } from './offline.js';
import { UPDATE_CHECK_DELAY_MS, checkForUpdateAtStart } from './updateCheck.js';

const TEXT_LOGGED_IN = 'Sesión iniciada correctamente';

function showChatTab() {
  activateTab(byId('tab-chat'), byId('panel-chat'));
}

function openLoginModal() {
  show(byId('login-modal'));
  // Into the name field, unless typing has already begun: moved there later,
  // the focus would send the rest of the password into the name.
  setTimeout(() => {
    const form = byId('login-form');
    if (form && form.contains(document.activeElement)) return;
    byId('username')?.focus();
  }, 100);
}

function closeLoginModal() {
  hide(byId('login-modal'));
}

// Enters the logged-in state with `user` (the login answer's record, a
// stored offline record, the emergency record, or the saved login).
function handleLoginSuccess(user) {
  startSession(user);
  closeLoginModal();
  byId('login-form')?.reset();
  showToast(TEXT_LOGGED_IN, 'success');
  showChatTab();
}

async function loginOffline(username, password) {
  const wait = offlineLoginBackoff.waitMs();
  if (wait > 0) {
    showToast(backoffText(wait), 'error');
    return;
  }
  const stored = await offlineUser(username, password);
  if (stored) {
    offlineLoginBackoff.clear();
    showToast('Sesión iniciada sin internet (Modo Offline)', 'success');
    handleLoginSuccess(stored);
    return;
  }
  if (await isEmergencyLogin(username, password)) {
    offlineLoginBackoff.clear();
    showToast('Sesión de emergencia iniciada', 'success');
    handleLoginSuccess({ ...EMERGENCY_USER });
    return;
  }
  offlineLoginBackoff.fail();
  showToast('Sin internet. Credenciales offline incorrectas.', 'error');
}

let loginInFlight = false;

async function onLoginSubmit(event) {
  event.preventDefault();
  if (loginInFlight) return;
  const username = byId('username').value;
  const password = byId('password').value;
  if (username === '' || password === '') return;
  const submit = byId('login-submit');
  loginInFlight = true;
  if (submit) submit.disabled = true;
  try {
    const result = await apiPostJson('login.php', { username, password });
    const user = result.ok && result.body ? result.body.user : null;
    if (result.ok && isUserRecord(user)) {
      await rememberCredentials(username, password, user);
      offlineLoginBackoff.clear();
      handleLoginSuccess(user);
    } else if (!noAnswer(result)) {
      showToast(refusalText(result, 'Usuario o contraseña incorrectos.'), 'error');
    } else {
      await loginOffline(username, password);
    }
  } finally {
    loginInFlight = false;
    if (submit) submit.disabled = false;
  }
}

// Ends the session here and revokes its token on the server without
// waiting for the answer (the request takes the token with it when sent).
export function logout() {
  if (getCurrentUser() === null) return;
  apiPostJson('logout.php', {}).then((r) => {
    if (!r.ok) console.warn('No se pudo cerrar la sesión en el servidor:', r.message);
  });
  endSession({ reason: 'logout' });
  hide(byId('logout-container'));
  hide(byId('admin-settings-container'));
  closeMenu();
  showChatTab();
  showToast('Sesión cerrada', 'success');
}

export function restoreSavedLogin() {
  const saved = readSavedSession();
  if (saved) handleLoginSuccess(saved);
}

export function setupLogin() {
  byId('public-login-btn')?.addEventListener('click', () => {
    closeMenu();
    openLoginModal();
  });
  byId('close-login-btn')?.addEventListener('click', closeLoginModal);
  byId('login-form')?.addEventListener('submit', onLoginSubmit);
  byId('logout-btn')?.addEventListener('click', logout);
  setupRelogin();
  on(SESSION_CHANGED, ({ user }) => applyUserMode(user));
  on(SESSION_ENDED_BY_SERVER, ({ message }) => {
    closeMenu();
    showChatTab();
    showToast(message || 'Tu sesión no es válida o expiró. Inicia sesión de nuevo.', 'error');
  });
  applyUserMode(getCurrentUser());
  setTimeout(checkForUpdateAtStart, UPDATE_CHECK_DELAY_MS);
}
