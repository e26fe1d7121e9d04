// Who may remove whom, and how a role is shown: no document here.

/** A row gets a delete button when an administrator looks at someone else's account (ids compared as text). */
export function canDeleteUser(viewer, row) {
  if (!viewer || viewer.role !== 'administrador' || !row) return false;
  return String(viewer.id) !== String(row.id);
}

/** The role tag: its text in capitals and its colour. */
export function roleTag(role) {
  const text = String(role ?? '').toUpperCase();
  return { text, tone: role === 'administrador' ? 'indigo' : 'blue' };
}

const MIN_PASSWORD = 8;
export const TEXT_NO_CHANGE = 'No hay cambios que guardar.';
export const TEXT_SHORT_PASSWORD = `La contraseña debe tener al menos ${MIN_PASSWORD} caracteres.`;

/** An administrator may change the role of every account but their own (the password of any). */
export function canChangeRole(viewer, row) {
  return canDeleteUser(viewer, row);
}

/**
 * What an edit of `row` sends besides its id: the role when it changed, the
 * password when one was typed. Answers { fields } or { problem } (a Spanish
 * text) when there is nothing to send or the password is too short.
 */
export function userChange(row, { role, password }) {
  const fields = {};
  if (role && row && role !== row.role) fields.role = role;
  const typed = String(password ?? '');
  if (typed !== '') {
    if ([...typed].length < MIN_PASSWORD) return { problem: TEXT_SHORT_PASSWORD };
    fields.password = typed;
  }
  return Object.keys(fields).length === 0 ? { problem: TEXT_NO_CHANGE } : { fields };
}
