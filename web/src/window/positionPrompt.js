// The "where do you want the program?" dialog (SweetAlert2). It cannot be
// dismissed by an outside click or Escape; every way it ends other than the
// two docking buttons means floating.

import { EMERALD_BUTTON, GREY_BUTTON, POPUP_CLASS, TITLE_CLASS } from '../dialogs/swalLook.js';

const TITLE = '¿Dónde quieres el programa?';
const PARAGRAPHS = [
  [
    'Puedes acomodarlo a un lado de tu pantalla: tus otras ventanas se harán un poco más angostas para no taparlo, como si tuvieras dos pantallas.',
    false,
  ],
  ['También puedes dejarlo flotante como siempre.', false],
  ['Puedes cambiarlo cuando quieras desde el menú.', true],
];

function body() {
  const box = document.createElement('div');
  box.className = 'flex flex-col gap-2 text-xs leading-relaxed text-neutral-600 dark:text-neutral-300';
  for (const [text, bold] of PARAGRAPHS) {
    const p = document.createElement('p');
    p.textContent = text;
    if (bold) p.className = 'font-bold text-neutral-800 dark:text-white';
    box.appendChild(p);
  }
  return box;
}

function positionPromptOptions() {
  return {
    title: TITLE,
    html: body(),
    width: '92%',
    showConfirmButton: true,
    confirmButtonText: 'Acomodar a la derecha',
    showDenyButton: true,
    denyButtonText: 'Acomodar a la izquierda',
    showCancelButton: true,
    cancelButtonText: 'Dejarlo flotante',
    // The page's buttons, not the library's.
    buttonsStyling: false,
    allowOutsideClick: false,
    allowEscapeKey: false,
    // The library would otherwise set the body's height to auto and break
    // the full-window layout.
    heightAuto: false,
    // Closing without an animation: the library takes its layer away only
    // when the closing animation reports its end, and a web view that paints
    // without running page frames (the host's, while idle) never reports it,
    // leaving an invisible layer over the widget that swallows every click.
    hideClass: { popup: 'orbia-prompt-closed', backdrop: 'swal2-backdrop-hide' },
    customClass: {
      container: 'orbia-dock-prompt',
      popup: POPUP_CLASS,
      title: TITLE_CLASS,
      htmlContainer: '!px-0 !pt-3 !pb-0 !m-0',
      actions: '!flex !flex-col !flex-nowrap !w-full !gap-2 !mt-5 !mx-0 !p-0',
      confirmButton: EMERALD_BUTTON,
      denyButton: EMERALD_BUTTON,
      cancelButton: GREY_BUTTON,
    },
  };
}

// Resolves to the side the answer applies: "right", "left" or "none".
export async function showPositionPrompt(swal) {
  const result = await swal.fire(positionPromptOptions());
  if (result && result.isConfirmed) return 'right';
  if (result && result.isDenied) return 'left';
  return 'none';
}
