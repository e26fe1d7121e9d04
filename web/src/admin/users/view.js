// The users panel: the registration form and the list of accounts, built
// once; renderUsersList draws the rows again from a list. Every value is text.
import { svgIcon } from '../../dom.js';
import { modalCard } from '../../dialogs/card.js';
import { el } from '../../ui/el.js';
import { canChangeRole, canDeleteUser, roleTag } from './rules.js';

const FIELD =
  'w-full px-3 py-2 rounded-xl text-sm bg-white dark:bg-neutral-800 border border-neutral-200 dark:border-neutral-700 focus:outline-none focus:ring-2 focus:ring-emerald-500';
const TRASH =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M4 7h16"/><path d="M10 11v6M14 11v6"/><path d="M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12"/><path d="M9 7V4h6v3"/></svg>';

const PENCIL =
  '<svg xmlns="http://www.w3.org/2000/svg" class="w-4 h-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/></svg>';
const ROUND = 'shrink-0 w-8 h-8 flex items-center justify-center rounded-full disabled:opacity-50';

const TONES = {
  indigo: 'bg-indigo-100 text-indigo-700 dark:bg-indigo-900/40 dark:text-indigo-300',
  blue: 'bg-blue-100 text-blue-700 dark:bg-blue-900/40 dark:text-blue-300',
};

export function buildUsersPanel(panel) {
  const name = el('input', {
    id: 'new-user-name',
    type: 'text',
    placeholder: 'Usuario',
    required: true,
    autocomplete: 'off',
    maxlength: '50',
    class: FIELD,
  });
  const pass = el('input', {
    id: 'new-user-pass',
    type: 'password',
    placeholder: 'Contraseña',
    required: true,
    autocomplete: 'new-password',
    maxlength: '1024',
    class: FIELD,
  });
  const role = el(
    'select',
    { id: 'new-user-role', class: FIELD },
    el('option', { value: 'moderador' }, 'Moderador'),
    el('option', { id: 'opt-admin', value: 'administrador' }, 'Administrador')
  );
  const submit = el(
    'button',
    {
      type: 'submit',
      class: 'w-full py-2 rounded-xl text-sm font-semibold bg-emerald-600 hover:bg-emerald-700 text-white disabled:opacity-50',
    },
    'Registrar'
  );
  const form = el(
    'form',
    {
      id: 'user-form',
      class: 'flex flex-col gap-2 p-4 rounded-2xl bg-neutral-50 dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800',
    },
    el('h3', { class: 'text-sm font-bold' }, 'Registrar Usuario'),
    name,
    pass,
    role,
    submit
  );
  const list = el('div', { id: 'users-list', class: 'flex flex-col gap-2' });
  panel.replaceChildren(form, el('h3', { class: 'text-sm font-bold mt-2' }, 'Usuarios Activos'), list);
  return { form, name, pass, role, submit, list };
}

/** Draws one row per account: `onEdit(user)` on every row, `onDelete(user, button)` for the rows that may be removed. */
export function renderUsersList(list, users, { viewer, onDelete, onEdit }) {
  list.replaceChildren(
    ...users.map((u) => {
      const tag = roleTag(u.role);
      return el(
        'div',
        {
          class:
            'user-row flex items-center justify-between gap-2 p-3 rounded-2xl bg-white dark:bg-neutral-900 border border-neutral-200 dark:border-neutral-800',
          dataset: { id: u.id },
        },
        el(
          'div',
          { class: 'min-w-0 flex flex-col gap-1' },
          el('span', { class: 'user-name text-sm font-bold truncate' }, String(u.username ?? '')),
          el('span', { class: `user-role self-start px-2 py-0.5 rounded-full text-[10px] font-bold ${TONES[tag.tone]}` }, tag.text)
        ),
        el(
          'div',
          { class: 'shrink-0 flex gap-1' },
          el(
            'button',
            {
              type: 'button',
              title: 'Editar',
              'aria-label': `Editar ${u.username ?? ''}`,
              class: `btn-edit-user ${ROUND} bg-neutral-100 hover:bg-neutral-200 text-neutral-600 dark:bg-neutral-800 dark:text-neutral-300`,
              on: { click: () => onEdit(u) },
            },
            svgIcon(PENCIL)
          ),
          canDeleteUser(viewer, u)
            ? el(
                'button',
                {
                  type: 'button',
                  title: 'Eliminar',
                  class: `btn-delete-user ${ROUND} bg-red-50 hover:bg-red-100 text-red-600 dark:bg-red-950/40 dark:text-red-400`,
                  on: { click: (e) => onDelete(u, e.currentTarget) },
                },
                svgIcon(TRASH)
              )
            : null
        )
      );
    })
  );
}

/** The edit dialog of one account (built once): its role and a new password. */
export function userEditDialog() {
  const role = el(
    'select',
    { id: 'edit-user-role', class: FIELD },
    el('option', { value: 'moderador' }, 'Moderador'),
    el('option', { value: 'administrador' }, 'Administrador')
  );
  const pass = el('input', {
    id: 'edit-user-pass',
    type: 'password',
    placeholder: 'Nueva contraseña (opcional)',
    autocomplete: 'new-password',
    class: FIELD,
  });
  const label = (text, field) =>
    el('label', { for: field.id, class: 'text-[11px] font-semibold text-neutral-500 dark:text-neutral-400' }, text);
  const refs = modalCard('user-edit-modal', {
    zIndex: 'z-[100]',
    body: [el('div', { class: 'mt-4 flex flex-col gap-1.5 text-left' }, label('Rol', role), role, label('Contraseña', pass), pass)],
    buttons: [
      { key: 'cancel', label: 'Cancelar' },
      { key: 'save', label: 'Guardar', tone: 'main', submit: true },
    ],
  });
  if (!refs.role) Object.assign(refs, { role, pass });
  return refs;
}

/** Shows `user` in the edit dialog: the role locked on one's own account, no password typed. */
export function fillUserEditDialog(refs, user, viewer) {
  refs.title.textContent = `Editar ${user.username ?? ''}`;
  refs.text.textContent = canChangeRole(viewer, user)
    ? 'Cambia el rol o escribe una contraseña nueva. Con una contraseña nueva se cierran sus sesiones abiertas.'
    : 'Es tu propia cuenta: puedes cambiar tu contraseña, no tu rol. Tus otras sesiones se cerrarán.';
  refs.role.value = user.role;
  refs.role.disabled = !canChangeRole(viewer, user);
  refs.pass.value = '';
}
