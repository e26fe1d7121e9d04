// Runs one user action against the server: the control that started it is
// disabled while the request runs (a second click does nothing), and the
// outcome is told with one toast:
//   ok        -> `success` (the server's message when `success` is true)
//   refused   -> the server's text, else `refused`
//   no answer -> `network`
//   conflict  -> nothing: a save whose conflict dialog was answered
//                (ui/versioned.js) has been told already
// Answers the API result, or null when the control was already busy.
//
//   const r = await runAction(button, () => apiPostJson('x.php', data), {
//     success: 'Guardado', refused: 'No se pudo guardar.', network: 'Error de conexión.',
//   });
//   if (r?.ok) ...
import { noAnswer, refusalText } from '../api/client.js';
import { showToast } from '../dialogs/toast.js';

export const TEXT_NETWORK = 'Error de conexión con el servidor.';

const busy = new WeakSet();

export async function runAction(
  control,
  request,
  { success = null, refused = 'No se pudo completar la acción.', network = TEXT_NETWORK, quiet = false } = {}
) {
  if (control && busy.has(control)) return null;
  const wasDisabled = control ? control.disabled : false;
  if (control) {
    busy.add(control);
    control.disabled = true;
    control.setAttribute('aria-busy', 'true');
  }
  let result;
  try {
    result = await request();
  } catch (err) {
    console.error('Error en la acción:', err);
    result = { kind: 'network', answered: false, ok: false, status: 0, body: null, message: String(err) };
  } finally {
    if (control) {
      busy.delete(control);
      control.disabled = wasDisabled;
      control.removeAttribute('aria-busy');
    }
  }
  if (!quiet && !result.conflict) {
    if (result.ok) {
      const text = success === true ? result.message : success;
      if (text) showToast(text, 'success');
    } else if (noAnswer(result)) {
      showToast(network, 'error');
    } else {
      showToast(refusalText(result, refused), 'error');
    }
  }
  return result;
}
