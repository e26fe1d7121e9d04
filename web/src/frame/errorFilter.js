// Keeps the console readable: errors masked by the browser (scripts of other
// origins, no line) are logged as warnings and marked handled; every other
// uncaught error and rejected promise is logged in full.
function isMaskedError(event) {
  const message = typeof event.message === 'string' ? event.message : '';
  return !event.lineno || message.includes('Script error');
}

export function setupErrorFilter() {
  window.addEventListener('error', (event) => {
    if (isMaskedError(event)) {
      console.warn('Error de script externo/línea 0 suprimido:', event.message, event.filename);
      event.preventDefault();
      return;
    }
    console.error('Error no capturado:', event.message, event.filename, event.lineno, event.colno, event.error);
  });
  window.addEventListener('unhandledrejection', (event) => {
    console.error('Unhandled Promise:', event.reason);
  });
}
