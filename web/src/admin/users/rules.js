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
