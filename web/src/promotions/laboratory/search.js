// The editor's laboratory picker: a live search 300 ms after the last key,
// whose rows choose a laboratory's id. The laboratory shown is the one that
// is saved: editing the text after a choice drops the chosen id, and an
// answer that comes after a newer search, a choice or a closing of the box
// is dropped (it never overwrites newer rows nor reopens the box).
import { apiGet } from '../../api/client.js';
import { hide, show } from '../../dom.js';
import { el, replaceChildren } from '../../ui/el.js';
import { latestOnly } from '../../ui/latest.js';

const SEARCH_DELAY_MS = 300;

const ROW =
  'lab-result w-full text-left px-3 py-2 text-sm text-neutral-700 dark:text-neutral-200 hover:bg-emerald-50 dark:hover:bg-emerald-500/10 transition-colors';

/**
 * Wires the picker's four elements: the search field, the results box, the
 * hidden id field and the clear button. Answers { set(id, name), reset(), stop() }.
 */
export function attachLabSearch({ input, results, idField, clearBtn }) {
  const search = latestOnly((signal, q) => apiGet('laboratorios.php', { action: 'search', q }, { signal }));
  let timer = null;
  // Moves on with every input, choice and closing: an answer started under
  // an older value of it is not applied.
  let turn = 0;

  const closeBox = () => {
    turn += 1;
    clearTimeout(timer);
    timer = null;
    search.cancel();
    hide(results);
  };

  const choose = (lab) => {
    closeBox();
    idField.value = String(lab.id);
    input.value = String(lab.nombre ?? '');
    show(clearBtn);
  };

  const draw = (labs) => {
    if (labs.length === 0) {
      replaceChildren(results, el('div', { class: 'lab-empty px-3 py-2 text-sm italic text-neutral-400' }, 'Sin resultados'));
    } else {
      replaceChildren(
        results,
        labs.map((lab) =>
          el(
            'button',
            {
              type: 'button',
              class: ROW,
              dataset: { id: lab.id },
              // Before the field loses focus, so the outside-click rule never sees it.
              on: { mousedown: (e) => e.preventDefault(), click: () => choose(lab) },
            },
            String(lab.nombre ?? '')
          )
        )
      );
    }
    show(results);
  };

  const run = async (q, mine) => {
    const r = await search(q);
    if (r === null || mine !== turn) return;
    // No answer at all: nothing to show, nothing said.
    if (!r.answered) return;
    const labs =
      r.ok && Array.isArray(r.body.laboratorios) ? r.body.laboratorios.filter((lab) => lab && lab.id !== undefined && lab.id !== null) : [];
    draw(labs);
  };

  const onInput = () => {
    clearTimeout(timer);
    timer = null;
    turn += 1;
    // The text no longer names the chosen laboratory.
    if (idField.value !== '') {
      idField.value = '';
      hide(clearBtn);
    }
    const q = input.value.trim();
    if (q === '') {
      search.cancel();
      results.replaceChildren();
      hide(results);
      return;
    }
    const mine = turn;
    timer = setTimeout(() => {
      timer = null;
      run(q, mine).catch((err) => console.error('Búsqueda de laboratorios:', err));
    }, SEARCH_DELAY_MS);
  };

  const onClear = () => {
    closeBox();
    idField.value = '';
    input.value = '';
    hide(clearBtn);
  };

  const onDocumentClick = (event) => {
    const target = event.target;
    if (target instanceof Node && (input.contains(target) || results.contains(target))) return;
    if (!results.classList.contains('hidden') || timer !== null) closeBox();
  };

  input.addEventListener('input', onInput);
  clearBtn.addEventListener('click', onClear);
  document.addEventListener('click', onDocumentClick);

  return {
    set(id, name) {
      closeBox();
      idField.value = id === null || id === undefined ? '' : String(id);
      input.value = idField.value === '' ? '' : String(name ?? '');
      clearBtn.classList.toggle('hidden', idField.value === '');
    },
    reset() {
      onClear();
    },
    stop() {
      closeBox();
      input.removeEventListener('input', onInput);
      clearBtn.removeEventListener('click', onClear);
      document.removeEventListener('click', onDocumentClick);
    },
  };
}
