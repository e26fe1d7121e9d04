// The audit tab's pure rules: the Spanish names of the actions the server
// records and the CSV export.
import { csvCell } from '../../ui/csv.js';
import { formatDateTime } from '../../ui/dates.js';

export const ACTION_NAMES = Object.freeze({
  sesion_iniciada: 'Inicio de sesión',
  sesion_fallida: 'Inicio de sesión fallido',
  usuario_creado: 'Usuario creado',
  usuario_eliminado: 'Usuario eliminado',
  usuario_modificado: 'Usuario modificado',
  contrasena_salida: 'Contraseña de salida cambiada',
  promocion_publicada: 'Promoción publicada',
  promocion_editada: 'Promoción editada',
  promocion_eliminada: 'Promoción eliminada',
  promociones_eliminadas: 'Todas las promociones eliminadas',
  reporte_en_revision: 'Reporte en revisión',
  reporte_resuelto: 'Reporte resuelto',
  reporte_rechazo: 'Promoción rechazada por reporte',
  reporte_eliminado: 'Reporte eliminado',
  ticket_respondido: 'Ticket respondido',
  ticket_estado: 'Estado de ticket cambiado',
  maquina_eliminada: 'Máquina eliminada',
  intervencion_respondida: 'Intervención respondida',
  recordatorio_creado: 'Recordatorio creado',
  version_publicada: 'Actualización publicada',
  version_retirada: 'Actualización retirada',
  comando: 'Comando a una máquina',
  comando_global: 'Comando a todas las máquinas',
  comando_destino: 'Comando a un grupo de máquinas',
  mensaje_global: 'Mensaje a todas las máquinas',
  copia_restaurada: 'Copia de seguridad restaurada',
});

/** The Spanish name of an action code (the code itself for one this page does not know). */
export function actionName(code) {
  return Object.hasOwn(ACTION_NAMES, code) ? ACTION_NAMES[code] : String(code ?? '');
}

/** The CSV export of audit entries (comma separated, CRLF lines, times in Guatemala). */
export function auditCsv(entries) {
  const head = ['Fecha y hora (Guatemala)', 'Usuario', 'Acción', 'Objeto', 'Detalle', 'Dirección'];
  const rows = (entries || []).map((e) => [formatDateTime(e.momento), e.usuario, actionName(e.accion), e.objeto, e.detalle, e.direccion]);
  return [head, ...rows].map((r) => r.map(csvCell).join(',')).join('\r\n') + '\r\n';
}
