// Setting the system-wide exit password (administrators, from the menu).
// The workstation learns the new password only once the server accepted it:
// a password the server never stored must not close this workstation.
import { apiPostJson, noAnswer, refusalText } from '../api/client.js';
import { byId, hide, show } from '../dom.js';
import { showToast } from '../dialogs/toast.js';
import { learnExitPassword } from './learned.js';

let saving = false;

async function onSubmit(event) {
  event.preventDefault();
  const field = byId('new-exit-password');
  const password = field.value;
  if (password === '' || saving) return;
  saving = true;
  const submit = byId('set-exit-submit');
  if (submit) submit.disabled = true;
  try {
    const result = await apiPostJson('set_exit_password.php', { password });
    if (result.ok) {
      await learnExitPassword(password);
      showToast('Contraseña global actualizada', 'success');
      hide(byId('set-exit-modal'));
    } else if (noAnswer(result)) {
      showToast('Sin conexión con el servidor: la contraseña no se guardó.', 'error');
    } else {
      showToast(refusalText(result, 'Error al guardar'), 'error');
    }
  } finally {
    saving = false;
    if (submit) submit.disabled = false;
  }
}

export function setupSetExitPassword(closeMenu) {
  byId('set-exit-pwd-btn')?.addEventListener('click', () => {
    closeMenu();
    byId('new-exit-password').value = '';
    show(byId('set-exit-modal'));
    setTimeout(() => byId('new-exit-password')?.focus(), 100);
  });
  byId('close-set-exit-modal-btn')?.addEventListener('click', () => hide(byId('set-exit-modal')));
  byId('set-exit-form')?.addEventListener('submit', onSubmit);
}
