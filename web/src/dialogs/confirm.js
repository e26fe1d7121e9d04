// The confirmation dialog. One request is answered at a time: a request made
// while another is still open supersedes it, so the earlier request's
// callback can never run for an answer given to the later texts.
import { byId, show, hide } from '../dom.js';

let pending = null; // { okHandler, cancelHandler } of the request on screen

function detach() {
  if (!pending) return;
  byId('confirm-ok-btn')?.removeEventListener('click', pending.okHandler);
  byId('confirm-cancel-btn')?.removeEventListener('click', pending.cancelHandler);
  pending = null;
}

export function closeConfirm() {
  detach();
  hide(byId('confirm-modal'));
}

export function showConfirm(title, message, onConfirm) {
  const modal = byId('confirm-modal');
  const okBtn = byId('confirm-ok-btn');
  const cancelBtn = byId('confirm-cancel-btn');
  if (!modal || !okBtn || !cancelBtn) return;
  detach();
  byId('confirm-title').textContent = title == null ? '' : String(title);
  byId('confirm-msg').textContent = message == null ? '' : String(message);

  const request = {
    okHandler() {
      if (pending !== request) return;
      closeConfirm();
      if (typeof onConfirm !== 'function') return;
      // Called within the click (user-gesture rules hold); a promise it
      // returns is not awaited, only its failure logged.
      try {
        const outcome = onConfirm();
        if (outcome && typeof outcome.catch === 'function') {
          outcome.catch((err) => console.error('Error en la confirmación:', err));
        }
      } catch (err) {
        console.error('Error en la confirmación:', err);
      }
    },
    cancelHandler() {
      if (pending !== request) return;
      closeConfirm();
    },
  };
  pending = request;
  okBtn.addEventListener('click', request.okHandler);
  cancelBtn.addEventListener('click', request.cancelHandler);
  show(modal);
}
