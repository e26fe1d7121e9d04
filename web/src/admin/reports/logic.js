// Report review rules, apart from the page so they run under node.

const SOLVED = 'resuelto';

// The badge counts every report that is not solved.
export function unresolvedCount(reportes) {
  return reportes.filter((r) => r && r.reporte_estado !== SOLVED).length;
}

// The actions a report's card offers, by its state.
export function reportActions(estado) {
  if (estado === 'nuevo') return ['proceder'];
  if (estado === 'pendiente_revision') return ['solucionar', 'rechazar'];
  return [];
}

export const ACTION_SCRIPTS = Object.freeze({
  proceder: 'proceder_reporte.php',
  solucionar: 'solucionar_reporte.php',
});

export function motivoLine(r) {
  const otro = r.motivo_otro === null || r.motivo_otro === undefined ? '' : String(r.motivo_otro);
  return `Motivo: ${r.motivo ?? ''}${otro !== '' ? ` - ${otro}` : ''}`;
}

export function autorLine(r) {
  return `Autor: ${r.autor_nombre ?? ''} | Estado: ${r.promocion_estado ?? ''}`;
}

// The request body of every report action: ids as the list gave them, the
// report's as text.
export function actionBody(user, reporteId, extra = {}) {
  return { requester_id: user ? user.id : null, reporte_id: String(reporteId), ...extra };
}
