// How a laboratory of the list is shown, and what a form value sends.

export const NO_LABORATORIES = 'No hay laboratorios registrados.';

/** "Registrado por: " and who registered it, "Sistema" when nobody is named. */
export function registeredBy(lab) {
  const who = lab && lab.registrado_por !== undefined && lab.registrado_por !== null ? String(lab.registrado_por).trim() : '';
  return `Registrado por: ${who === '' ? 'Sistema' : who}`;
}

/** The name a new laboratory is created with, or null when there is none. */
export function laboratoryName(value) {
  const name = String(value ?? '').trim();
  return name === '' ? null : name;
}
