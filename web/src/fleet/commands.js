// Remote commands (`ejecutar_comando`), on every page whoever is logged in.
// The page acknowledges a command once it starts acting on it, and ignores
// an update while another is running.
import { showToast } from '../dialogs/toast.js';
import { hostOffers } from '../host/bridge.js';
import { checkUpdate, installUpdate, updaterPresent } from '../updates/updater.js';

let updateRunning = false;

async function exitProgram() {
  const host = hostOffers('process', 'exit');
  if (host) await host.process.exit(0);
}

async function forcedUpdate() {
  showToast('Actualización forzada solicitada', 'info');
  if (!updaterPresent()) return;
  try {
    const { available } = await checkUpdate();
    if (available) await installUpdate();
  } catch (err) {
    console.error('Error forcing update:', err);
  }
}

async function uninstall() {
  showToast('Orden de desinstalación remota en curso...', 'warning');
  const commands = hostOffers('invoke');
  if (commands) {
    try {
      await commands.invoke('silent_uninstall');
      return; // the host ends the process itself
    } catch (err) {
      console.error('Error invocando silent_uninstall:', err);
    }
  }
  await exitProgram();
}

const ACTIONS = {
  exit: exitProgram,
  // process.relaunch releases the dock first (window/restart.js).
  relaunch: async () => {
    const host = hostOffers('process', 'relaunch');
    if (host) await host.process.relaunch();
  },
  update: forcedUpdate,
  uninstall,
};

// Runs `comando`; `ack` (optional) is the relay's acknowledgement.
export async function ejecutarComando(comando, ack = null) {
  console.log('Comando recibido:', comando);
  const action = Object.prototype.hasOwnProperty.call(ACTIONS, comando) ? ACTIONS[comando] : null;
  if (!action) {
    if (ack) ack({ ok: false, message: 'Comando desconocido.' });
    return;
  }
  if (comando === 'update' && updateRunning) {
    if (ack) ack({ ok: false, message: 'Ya hay una actualización en curso.' });
    return;
  }
  if (ack) ack({ ok: true });
  if (comando === 'update') updateRunning = true;
  try {
    await action();
  } catch (err) {
    console.error(`Error al ejecutar ${comando}:`, err);
  } finally {
    if (comando === 'update') updateRunning = false;
  }
}
