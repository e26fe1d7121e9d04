// The password asked again in place when the server ended a staff session
// (expired or revoked) while the user was working: a small dialog for the
// same account, above whatever is open, so the editor and its queued
// pictures stay where they are and the refused request is sent again.
// Cancelling ends the session as before.
import { apiPostJson, noAnswer, refusalText } from '../api/client.js';
import { hide, show } from '../dom.js';
import { FIELD, modalCard } from '../dialogs/card.js';
import { el } from '../ui/el.js';
import { setSessionRenewer, isUserRecord } from '../state/session.js';
import { rememberCredentials } from './offline.js';

export const TEXTS = Object.freeze({
  title: 'Tu sesión expiró',
  intro: (name) =>
    `Escribe de nuevo la contraseña de ${name} para continuar. Lo que estabas haciendo se conserva y se enviará en cuanto entres.`,
  empty: 'Escribe la contraseña.',
  wrong: 'Contraseña incorrecta.',
  offline: 'Sin conexión con el servidor. Inténtalo de nuevo.',
});

function dialog() {
  const password = el('input', {
    type: 'password',
    id: 'relogin-password',
    placeholder: 'Contraseña',
    'aria-label': 'Contraseña',
    autocomplete: 'current-password',
    class: `${FIELD} mt-4`,
  });
  const error = el('p', { id: 'relogin-error', class: 'hidden mt-2 text-xs text-red-600 dark:text-red-400 break-words', role: 'alert' });
  const refs = modalCard('relogin-modal', {
    zIndex: 'z-[130]',
    body: [password, error],
    buttons: [
      { key: 'cancel', label: 'Cerrar sesión' },
      { key: 'ok', label: 'Continuar', tone: 'main', submit: true },
    ],
  });
  refs.password = refs.password || password;
  refs.error = refs.error || error;
  return refs;
}

// Answers the login record (with its token), or null when the user gives up.
function askPassword({ user }) {
  const refs = dialog();
  const name = String(user.username);
  refs.title.textContent = TEXTS.title;
  refs.text.textContent = TEXTS.intro(name);
  refs.password.value = '';
  hide(refs.error);
  show(refs.root);
  refs.password.focus();
  const say = (text) => {
    refs.error.textContent = text;
    show(refs.error);
  };
  return new Promise((resolve) => {
    let busy = false;
    const finish = (record) => {
      refs.form.removeEventListener('submit', onSubmit);
      refs.buttons.cancel.removeEventListener('click', onCancel);
      refs.password.value = '';
      hide(refs.root);
      resolve(record);
    };
    async function onSubmit(event) {
      event.preventDefault();
      if (busy) return;
      const password = refs.password.value;
      if (password === '') {
        say(TEXTS.empty);
        return;
      }
      busy = true;
      refs.buttons.ok.disabled = true;
      try {
        const r = await apiPostJson('login.php', { username: name, password });
        const record = r.ok && r.body ? r.body.user : null;
        if (r.ok && isUserRecord(record)) {
          await rememberCredentials(name, password, record);
          finish(record);
          return;
        }
        say(noAnswer(r) ? TEXTS.offline : refusalText(r, TEXTS.wrong));
        refs.password.select();
      } finally {
        busy = false;
        refs.buttons.ok.disabled = false;
      }
    }
    function onCancel() {
      finish(null);
    }
    refs.form.addEventListener('submit', onSubmit);
    refs.buttons.cancel.addEventListener('click', onCancel);
  });
}

export function setupRelogin() {
  setSessionRenewer(askPassword);
}
