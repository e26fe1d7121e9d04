// The page's look and Spanish texts for SweetAlert2 dialogs: the library's
// own button styling (and its English "OK"/"Cancel") is replaced by the
// page's buttons and card. `!` wins over the library's base rules whatever
// their order.
const BUTTON =
  'w-full !m-0 py-2.5 px-3 rounded-xl text-sm font-semibold text-white shadow-md transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-offset-2 dark:focus-visible:ring-offset-neutral-900';
export const EMERALD_BUTTON = `${BUTTON} bg-emerald-600 hover:bg-emerald-700 shadow-emerald-600/20 focus-visible:ring-emerald-500`;
const RED_BUTTON = `${BUTTON} bg-red-600 hover:bg-red-700 shadow-red-600/20 focus-visible:ring-red-500`;
export const GREY_BUTTON = `${BUTTON} bg-neutral-500 hover:bg-neutral-600 dark:bg-neutral-700 dark:hover:bg-neutral-600 shadow-neutral-500/20 focus-visible:ring-neutral-400`;

export const POPUP_CLASS =
  '!rounded-3xl !border !border-neutral-200 dark:!border-neutral-700 !shadow-2xl !bg-white dark:!bg-neutral-900 !text-neutral-800 dark:!text-neutral-100 !p-5 font-sans';
export const TITLE_CLASS = '!p-0 !text-base !font-bold !text-neutral-800 dark:!text-white';

// Options for a dialog with a confirm and a cancel button; `danger` makes
// the confirm button red, as the page's own confirmations are.
export function pageDialogOptions({ danger = false, confirm = 'Aceptar', cancel = 'Cancelar' } = {}) {
  return {
    confirmButtonText: confirm,
    cancelButtonText: cancel,
    showCancelButton: true,
    buttonsStyling: false,
    reverseButtons: true,
    heightAuto: false,
    // Closed without an animation: in a web view that paints without running
    // page frames (the host's, while idle) the library's closing animation
    // never ends and its invisible layer would swallow every click.
    hideClass: { popup: 'orbia-prompt-closed', backdrop: 'swal2-backdrop-hide' },
    customClass: {
      popup: POPUP_CLASS,
      title: danger ? `${TITLE_CLASS} !text-red-600 dark:!text-red-400` : TITLE_CLASS,
      htmlContainer: '!px-0 !pt-3 !pb-0 !m-0 !text-sm !text-neutral-600 dark:!text-neutral-300',
      input:
        '!mx-0 !mt-4 !w-full !rounded-xl !border !border-neutral-200 dark:!border-neutral-700 !bg-neutral-50 dark:!bg-neutral-800 !text-sm !text-neutral-800 dark:!text-neutral-100 !shadow-none focus:!ring-2 focus:!ring-emerald-500',
      actions: '!flex !flex-row !flex-nowrap !w-full !gap-2 !mt-5 !mx-0 !p-0',
      confirmButton: danger ? RED_BUTTON : EMERALD_BUTTON,
      cancelButton: GREY_BUTTON,
    },
  };
}
