// The "where do you want the program?" dialog (SweetAlert2). It cannot be
// dismissed by an outside click or Escape; every way it ends other than the
// two docking buttons means floating.

const TITLE = '¿Dónde quieres el programa?';
const PARAGRAPHS = [
  ['Puedes acomodarlo a un lado de tu pantalla: tus otras ventanas se harán un poco más angostas para no taparlo, como si tuvieras dos pantallas.', false],
  ['También puedes dejarlo flotante como siempre.', false],
  ['Puedes cambiarlo cuando quieras desde el menú.', true],
];

// The library's own look is off (buttonsStyling: false); these utilities give
// the page's. `!` wins over the library's base rules whatever their order.
const BUTTON = 'w-full !m-0 py-2.5 px-3 rounded-xl text-sm font-semibold text-white shadow-md transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-offset-2 dark:focus-visible:ring-offset-neutral-900';
const EMERALD = `${BUTTON} bg-emerald-600 hover:bg-emerald-700 shadow-emerald-600/20 focus-visible:ring-emerald-500`;
const GREY = `${BUTTON} bg-neutral-500 hover:bg-neutral-600 dark:bg-neutral-700 dark:hover:bg-neutral-600 shadow-neutral-500/20 focus-visible:ring-neutral-400`;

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

export function positionPromptOptions() {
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
      popup: '!rounded-3xl !border !border-neutral-200 dark:!border-neutral-700 !shadow-2xl !bg-white dark:!bg-neutral-900 !text-neutral-800 dark:!text-neutral-100 !p-5 font-sans',
      title: '!p-0 !text-base !font-bold !text-neutral-800 dark:!text-white',
      htmlContainer: '!px-0 !pt-3 !pb-0 !m-0',
      actions: '!flex !flex-col !flex-nowrap !w-full !gap-2 !mt-5 !mx-0 !p-0',
      confirmButton: EMERALD,
      denyButton: EMERALD,
      cancelButton: GREY,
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
