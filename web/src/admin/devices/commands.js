// Commands to machines from the devices panel: one machine, every machine,
// and the approval of an intervention request. Each needs the exit password,
// checked by the server first; nothing leaves before every check passed, and
// a command without a realtime connection or a session token is refused
// before the password is even asked.
import { apiPostMultipart, noAnswer, refusalText } from '../../api/client.js';
import { showToast } from '../../dialogs/toast.js';
import { TEXT_DISCONNECTED, TEXT_NO_TOKEN, emitStaff, isConnected, requestStaff } from '../../realtime/connection.js';
import { EVENTS, capturaDispositivo, comandoDispositivo, comandoGlobalDispositivos } from '../../realtime/events.js';
import { getCurrentUser, getSessionToken } from '../../state/session.js';
import { sentToText } from '../../targets/logic.js';
import { askPassword, confirmWarning } from './dialogs.js';
import { singleCommandOutcome } from './filter.js';

const adminName = () => getCurrentUser()?.username || 'Admin';

// Whether a command could leave now; tells the user why not.
function canSendCommands() {
  if (!isConnected()) {
    showToast(TEXT_DISCONNECTED, 'error');
    return false;
  }
  if (!getSessionToken()) {
    showToast(TEXT_NO_TOKEN, 'error');
    return false;
  }
  return true;
}

// Checks the exit password with the server. A refusal for a reason other
// than a wrong password (no exit password set yet, too many attempts) shows
// the server's own text.
async function passwordAccepted(password, { network = 'Error verificando contraseña' } = {}) {
  const result = await apiPostMultipart('verify_admin_password.php', { password });
  if (result.ok) return true;
  if (noAnswer(result)) {
    showToast(network, 'error');
  } else if (result.status === 409 || result.status === 429) {
    showToast(refusalText(result, 'Contraseña incorrecta'), 'error');
  } else {
    showToast('Contraseña incorrecta', 'error');
  }
  return false;
}

function sendToDevice(deviceId, comando) {
  return emitStaff(EVENTS.COMANDO_DISPOSITIVO, (token) => comandoDispositivo({ deviceId, comando, admin: adminName(), token }));
}

// enviarComando: answers true when the relay accepted the command.
export async function enviarComando(deviceId, comando) {
  if (comando === 'uninstall') {
    const sure = await confirmWarning({
      title: '¿Desinstalar ORBIA Rivevurerer?',
      text: 'Se enviará la orden remota para desinstalar la aplicación en esta máquina sin hacer preguntas ni confirmaciones.',
      confirm: 'Sí, desinstalar de inmediato',
    });
    if (!sure) return false;
  }
  if (!canSendCommands()) return false;
  const password = await askPassword({
    title: 'Contraseña de Cierre requerida',
    placeholder: 'Ingresa la contraseña global de cierre',
  });
  if (password === null) return false;
  if (!(await passwordAccepted(password))) return false;
  const sent = await sendToDevice(deviceId, comando);
  if (!sent.ok) return false;
  const outcome = singleCommandOutcome(sent);
  showToast(outcome.text, outcome.type);
  return true;
}

// The relay waits this long for the workstation's picture; the page a little more.
const SNAPSHOT_WAIT_MS = 20000;

// pedirCaptura: the picture { imagen, tomada_ms } or null (the reason shown).
// A picture of the widget only, so no exit password is asked.
export async function pedirCaptura(deviceId) {
  if (!canSendCommands()) return null;
  const answer = await requestStaff(EVENTS.CAPTURA_DISPOSITIVO, (token) => capturaDispositivo({ deviceId, token }), {
    timeoutMs: SNAPSHOT_WAIT_MS,
  });
  if (!answer.ok || typeof answer.imagen !== 'string' || !/^data:image\/(png|jpeg);base64,/.test(answer.imagen)) return null;
  return { imagen: answer.imagen, tomada_ms: Number(answer.tomada_ms) || Date.now() };
}

// enviarComandoGlobal: to every machine, or with a target (sites, or the
// machines chosen in the list) only to those; the sender's own page takes no
// action either way. `reach` names the target for the prompt, e.g.
// "los 4 equipos de Sucursal Zona 10".
export async function enviarComandoGlobal(comando, { destino = null, reach = '' } = {}) {
  if (!canSendCommands()) return false;
  const everyone = destino === null;
  const password = await askPassword(
    everyone
      ? {
          title: '¡ALERTA GLOBAL!',
          text: 'Estás a punto de enviar este comando a TODOS los dispositivos. Ingresa la contraseña de cierre para confirmar.',
          placeholder: 'Contraseña global',
          danger: true,
        }
      : {
          title: 'Comando a varias máquinas',
          text: `Estás a punto de enviar este comando a ${reach}. Ingresa la contraseña de cierre para confirmar.`,
          placeholder: 'Contraseña global',
          danger: true,
        }
  );
  if (password === null) return false;
  if (!(await passwordAccepted(password))) return false;
  const sent = await emitStaff(EVENTS.COMANDO_GLOBAL_DISPOSITIVOS, (token) =>
    comandoGlobalDispositivos({ comando, admin: adminName(), token, destino })
  );
  if (!sent.ok) return false;
  if (everyone) {
    showToast('Comando GLOBAL enviado a todos los dispositivos', 'success');
  } else {
    showToast(sentToText('Comando', sent), sent.alcanzados > 0 ? 'success' : 'info');
  }
  if (sent.pendientes > 0) {
    showToast(`${sent.pendientes} equipo(s) desconectado(s) lo recibirán al conectarse, si no expira antes.`, 'info');
  }
  return true;
}

// responderIntervencion. The answer is claimed on the server first; the
// command leaves only when this administrator's answer is the one that
// counted, so two administrators never both act on one request.
export async function responderIntervencion(item, estado) {
  const approve = estado === 'aprobada';
  if (approve) {
    if (!canSendCommands()) return false;
    const password = await askPassword({
      title: 'Contraseña requerida',
      text: `Ingresa la contraseña global de cierre para ejecutar ${item.tipo}`,
      placeholder: 'Contraseña global de cierre',
    });
    if (password === null) return false;
    if (!(await passwordAccepted(password, { network: 'Error' }))) return false;
  }
  const claim = await apiPostMultipart('update_intervencion.php', { id: item.id, estado });
  if (!claim.ok) {
    if (!noAnswer(claim)) showToast(refusalText(claim, 'No se pudo responder la solicitud.'), 'error');
    else showToast('Error de conexión al responder la solicitud', 'error');
    return false;
  }
  showToast(`Intervención ${estado}`, 'success');
  if (approve) {
    const sent = await sendToDevice(String(item.pc_id), item.tipo);
    if (sent.ok) {
      const outcome = singleCommandOutcome(sent);
      if (outcome.type !== 'success') showToast(outcome.text, outcome.type);
    }
  }
  return true;
}
