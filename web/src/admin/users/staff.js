// Administrators' "Usuarios" tab: register accounts, list them, edit their
// role or password, remove them.
import { apiGet, apiPostJson, noAnswer } from '../../api/client.js';
import { showConfirm } from '../../dialogs/confirm.js';
import { showToast } from '../../dialogs/toast.js';
import { hide, show } from '../../dom.js';
import { isCurrentSession } from '../../state/session.js';
import { runAction } from '../../ui/action.js';
import { changeDetector, latestOnly } from '../../ui/latest.js';
import { renderUnreachable } from '../../ui/unreachable.js';
import { saveVersioned } from '../../ui/versioned.js';
import { userChange } from './rules.js';
import { buildUsersPanel, fillUserEditDialog, renderUsersList, userEditDialog } from './view.js';

export const TEXTS = Object.freeze({
  created: 'Usuario registrado',
  updated: 'Usuario actualizado',
  deleted: 'Usuario eliminado',
  network: 'Error de red',
  deleteTitle: 'Eliminar Usuario',
  deleteText: '¿Quitar acceso permanentemente a este usuario?',
});

function createUsersPanel(panel, { user, generation }) {
  const refs = buildUsersPanel(panel);
  let changed = changeDetector();
  const load = latestOnly((signal) => apiGet('get_usuarios.php', { requester_id: user.id }, { signal }));

  async function fetchUsuarios() {
    if (user.role === 'moderador') return;
    const r = await load();
    if (!r || !isCurrentSession(generation)) return;
    if (!r.ok || !Array.isArray(r.body.usuarios)) {
      if (!r.ok) console.warn('No se pudo cargar la lista de usuarios:', r.message);
      if (noAnswer(r)) {
        renderUnreachable(refs.list, fetchUsuarios);
        changed = changeDetector();
      }
      return;
    }
    if (changed(r.body.usuarios))
      renderUsersList(refs.list, r.body.usuarios, { viewer: user, onDelete: deleteUsuario, onEdit: editUsuario });
  }

  const stored = async (id) => {
    const r = await apiGet('get_usuarios.php', {});
    return r.ok && Array.isArray(r.body.usuarios) ? r.body.usuarios.find((u) => String(u.id) === String(id)) || null : null;
  };

  // The edit dialog works on one account at a time: `editing` is the record
  // it was filled from (its version is what the save is based on).
  const dialog = userEditDialog();
  let editing = null;

  function editUsuario(target) {
    editing = target;
    fillUserEditDialog(dialog, target, user);
    show(dialog.root);
    dialog.pass.focus();
  }

  function closeEdit() {
    editing = null;
    dialog.pass.value = '';
    hide(dialog.root);
  }

  async function saveEdit(event) {
    event.preventDefault();
    if (!editing) return;
    const target = editing;
    const change = userChange(target, { role: dialog.role.disabled ? null : dialog.role.value, password: dialog.pass.value });
    if (change.problem) {
      showToast(change.problem, 'error');
      return;
    }
    const r = await runAction(
      dialog.buttons.save,
      () =>
        saveVersioned({
          version: target.version,
          send: (version) =>
            apiPostJson('update_usuario.php', { user_id: String(target.id), ...change.fields, ...(version ? { version } : {}) }),
          current: () => stored(target.id),
          reload: (fresh) => {
            if (editing === target) editUsuario(fresh);
          },
        }),
      { success: TEXTS.updated, refused: 'No se pudo actualizar el usuario.', network: TEXTS.network }
    );
    if (!r || !isCurrentSession(generation)) return;
    fetchUsuarios();
    if (r.ok && editing === target) closeEdit();
  }

  dialog.form.addEventListener('submit', saveEdit);
  dialog.buttons.cancel.addEventListener('click', closeEdit);

  function deleteUsuario(target, button) {
    showConfirm(TEXTS.deleteTitle, TEXTS.deleteText, async () => {
      const r = await runAction(button, () => apiPostJson('delete_usuario.php', { requester_id: user.id, user_id: String(target.id) }), {
        success: TEXTS.deleted,
        refused: 'No se pudo eliminar el usuario.',
        network: TEXTS.network,
      });
      // A refusal (e.g. removed meanwhile elsewhere) reloads too: the list shows what the server holds.
      if (r) fetchUsuarios();
    });
  }

  refs.form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const payload = { creator_id: user.id, username: refs.name.value, password: refs.pass.value, role: refs.role.value };
    const r = await runAction(refs.submit, () => apiPostJson('create_usuario.php', payload), {
      success: TEXTS.created,
      refused: 'No se pudo registrar el usuario.',
      network: TEXTS.network,
    });
    if (r?.ok && isCurrentSession(generation)) {
      refs.form.reset();
      fetchUsuarios();
    }
  });

  return {
    load: fetchUsuarios,
    stop() {
      load.cancel();
      dialog.form.removeEventListener('submit', saveEdit);
      dialog.buttons.cancel.removeEventListener('click', closeEdit);
      closeEdit();
      panel.replaceChildren();
    },
  };
}

// The staff part (plugin/registry.js): the panel is built at each login.
export default { feature: 'users', panel: createUsersPanel };
