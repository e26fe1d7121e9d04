// The vendored libraries the public page loads are classic scripts that
// define globals. A library that failed to load must not break the page:
// every use goes through these guards and copes with null. (The staff-only
// libraries are imported as modules by the panels that use them.)
function global(name, type = 'function') {
  const value = typeof window !== 'undefined' ? window[name] : undefined;
  return typeof value === type ? value : null;
}

export const socketIo = () => global('io');
export const sweetAlert = () => global('Swal') || global('Swal', 'object');
