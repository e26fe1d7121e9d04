// "Someone else saved this meanwhile": the server's text and three ways on.
// `askConflict(message)` answers a promise of 'reload' (show what is stored
// now), 'overwrite' (store this edit over it) or 'cancel' (keep editing).
import { hide, show } from '../dom.js';
import { modalCard } from './card.js';

const CONFLICT_TITLE = 'Cambios de otra persona';
const FALLBACK = 'Otra persona guardó cambios mientras editabas.';

let pending = null; // the resolve of the question on screen

export function askConflict(message) {
  const refs = modalCard('conflict-modal', {
    zIndex: 'z-[125]',
    stack: true,
    buttons: [
      { key: 'reload', label: 'Recargar', tone: 'main' },
      { key: 'overwrite', label: 'Sobrescribir', tone: 'danger' },
      { key: 'cancel', label: 'Cancelar' },
    ],
  });
  if (!refs.wired) {
    refs.wired = true;
    refs.form.addEventListener('submit', (e) => e.preventDefault());
    for (const key of ['cancel', 'reload', 'overwrite']) {
      refs.buttons[key].addEventListener('click', () => {
        hide(refs.root);
        const resolve = pending;
        pending = null;
        if (resolve) resolve(key);
      });
    }
  }
  // A newer question supersedes one left open.
  if (pending) pending('cancel');
  refs.title.textContent = CONFLICT_TITLE;
  refs.text.textContent = message || FALLBACK;
  show(refs.root);
  return new Promise((resolve) => {
    pending = resolve;
  });
}
