// The vendored libraries are classic scripts that define globals. A library
// that failed to load must not break the page: every use goes through these
// guards and copes with null.
function global(name, type = 'function') {
  const value = typeof window !== 'undefined' ? window[name] : undefined;
  return typeof value === type ? value : null;
}

export const socketIo = () => global('io');
export const sweetAlert = () => global('Swal') || global('Swal', 'object');
export const cropperClass = () => global('Cropper');
export const sortableClass = () => global('Sortable');
