// Administrators' "Laboratorios" tab: create laboratories, list and rename them.
import { apiGet, apiPostMultipart, noAnswer } from '../../api/client.js';
import { showToast } from '../../dialogs/toast.js';
import { hide, show } from '../../dom.js';
import { isCurrentSession } from '../../state/session.js';
import { runAction } from '../../ui/action.js';
import { changeDetector, latestOnly } from '../../ui/latest.js';
import { renderUnreachable } from '../../ui/unreachable.js';
import { saveVersioned } from '../../ui/versioned.js';
import { laboratoryName } from './rules.js';
import { buildLaboratoriesPanel, fillLabRenameDialog, labRenameDialog, renderLaboratoriosList } from './view.js';

export const TEXTS = Object.freeze({ created: 'Laboratorio creado', renamed: 'Laboratorio renombrado', network: 'Error de red' });

// The list last loaded, drawn from memory.
let activeLaboratorios = [];

function createLaboratoriesPanel(panel, { user, generation }) {
  const refs = buildLaboratoriesPanel(panel);
  let changed = changeDetector();
  const load = latestOnly((signal) => apiGet('laboratorios.php', { action: 'list' }, { signal }));

  async function fetchLaboratorios() {
    const r = await load();
    if (!r || !isCurrentSession(generation)) return;
    if (noAnswer(r)) {
      renderUnreachable(refs.list, fetchLaboratorios);
      changed = changeDetector();
      return;
    }
    if (!r.ok || !Array.isArray(r.body.laboratorios)) return;
    activeLaboratorios = r.body.laboratorios;
    if (changed(activeLaboratorios)) renderLaboratoriosList(refs.list, activeLaboratorios, { onRename: renameLaboratorio });
  }

  const stored = async (id) => {
    const r = await apiGet('laboratorios.php', { action: 'list' });
    return r.ok && Array.isArray(r.body.laboratorios) ? r.body.laboratorios.find((l) => String(l.id) === String(id)) || null : null;
  };

  const dialog = labRenameDialog();
  let renaming = null; // the record the dialog was filled from

  function renameLaboratorio(lab) {
    renaming = lab;
    fillLabRenameDialog(dialog, lab);
    show(dialog.root);
    dialog.name.select();
  }

  function closeRename() {
    renaming = null;
    hide(dialog.root);
  }

  async function saveRename(event) {
    event.preventDefault();
    if (!renaming) return;
    const lab = renaming;
    const nombre = laboratoryName(dialog.name.value);
    if (nombre === null) {
      showToast('Escribe el nombre del laboratorio.', 'error');
      return;
    }
    const r = await runAction(
      dialog.buttons.save,
      () =>
        saveVersioned({
          version: lab.version,
          send: (version) =>
            apiPostMultipart('laboratorios.php', { id: String(lab.id), nombre, version: version || null }, { query: { action: 'rename' } }),
          current: () => stored(lab.id),
          reload: (fresh) => {
            if (renaming === lab) renameLaboratorio(fresh);
          },
        }),
      { success: TEXTS.renamed, refused: 'No se pudo renombrar el laboratorio.', network: TEXTS.network }
    );
    if (!r || !isCurrentSession(generation)) return;
    fetchLaboratorios();
    if (r.ok && renaming === lab) closeRename();
  }

  dialog.form.addEventListener('submit', saveRename);
  dialog.buttons.cancel.addEventListener('click', closeRename);

  refs.form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const nombre = laboratoryName(refs.name.value);
    if (nombre === null) return;
    const r = await runAction(
      refs.submit,
      () => apiPostMultipart('laboratorios.php', { nombre, created_by: user.id }, { query: { action: 'create' } }),
      {
        success: TEXTS.created,
        refused: 'No se pudo crear el laboratorio.',
        network: TEXTS.network,
      }
    );
    if (r?.ok && isCurrentSession(generation)) {
      refs.name.value = '';
      fetchLaboratorios();
    }
  });

  return {
    load: fetchLaboratorios,
    stop() {
      load.cancel();
      dialog.form.removeEventListener('submit', saveRename);
      dialog.buttons.cancel.removeEventListener('click', closeRename);
      closeRename();
      activeLaboratorios = [];
      panel.replaceChildren();
    },
  };
}

// The staff part (plugin/registry.js): the panel is built at each login.
export default { feature: 'laboratories', panel: createLaboratoriesPanel };
