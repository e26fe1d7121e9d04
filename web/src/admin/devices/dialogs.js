// The panel's confirmations and password prompts, in the page's dialog
// library (SweetAlert2). Each answers the user's choice; without the library
// nothing is confirmed.
import { sweetAlert } from '../../vendor.js';
import { pageDialogOptions } from '../../dialogs/swalLook.js';

export async function confirmWarning({ title, text, confirm, cancel = 'Cancelar' }) {
  const Swal = sweetAlert();
  if (!Swal) return false;
  const r = await Swal.fire({ ...pageDialogOptions({ danger: true, confirm, cancel }), icon: 'warning', title, text });
  return r.isConfirmed === true;
}

// The typed password, or null when cancelled or left empty.
export async function askPassword({ title, text, placeholder, danger = false }) {
  const Swal = sweetAlert();
  if (!Swal) return null;
  // The red title of the global prompt is the library's own title element,
  // coloured; the text is set as text, never markup.
  const r = await Swal.fire({
    ...pageDialogOptions({ danger }),
    title,
    text,
    input: 'password',
    inputPlaceholder: placeholder,
    inputAttributes: { autocomplete: 'off', maxlength: '1024' },
  });
  if (r.isConfirmed !== true || typeof r.value !== 'string' || r.value === '') return null;
  return r.value;
}

// A line of text (e.g. a new name), or null when cancelled or left empty.
export async function askText({ title, value = '', placeholder = '', confirm = 'Guardar', maxlength = 120 }) {
  const Swal = sweetAlert();
  if (!Swal) return null;
  const r = await Swal.fire({
    ...pageDialogOptions({ confirm, cancel: 'Cancelar' }),
    title,
    input: 'text',
    inputValue: value,
    inputPlaceholder: placeholder,
    inputAttributes: { autocomplete: 'off', maxlength: String(maxlength) },
  });
  if (r.isConfirmed !== true || typeof r.value !== 'string' || r.value.trim() === '') return null;
  return r.value.trim();
}
