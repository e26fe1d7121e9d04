// Alerts and reminders on every workstation, whoever is logged in: the alert
// modal, the reminders circle in the title bar and the viewer, with their
// timers, and the receipts the workstation reports. (Sending them is the
// staff composer's, in composer.js.)
import { apiGet } from '../api/client.js';
import { readIdentity } from '../fleet/identity.js';
import { getCurrentUser } from '../state/session.js';
import { holdInFront, releaseFront } from '../window/alwaysOnTop.js';
import { closeGlobalAlert, showGlobalAlert } from './alertModal.js';
import { reportReceipt } from './receipts.js';
import {
  buildViewer,
  fadeCircle,
  fillViewer,
  hideViewer,
  renderReminderCircle,
  setViewerCountdown,
  showCirclePicture,
  showViewer,
  viewerShown,
} from './reminderViews.js';
import {
  initialReminders,
  isOwnReminder,
  keptRotation,
  positionOf,
  readingSeconds,
  sameId,
  step,
  usableReminder,
  withArrival,
  withoutExpired,
} from './reminders.js';

const FIRST_LOAD_MS = 1000;
const EXPIRY_CHECK_MS = 10000;
const ROTATION_MS = 5000;
const FADE_MS = 500;

let reminders = [];
let rotation = 0;
let rotationTimer = null;
let fadeTimer = null;
const viewer = { id: null, position: 0, countdown: null };

// mostrarModalMensaje, with the receipts of alerts the relay named.
export function mostrarModalMensaje(alert) {
  if (alert.id) reportReceipt('alerta', alert.id, 'mostrado');
  showGlobalAlert(alert, {
    onRead: () => {
      if (alert.id) reportReceipt('alerta', alert.id, 'leido');
    },
  });
}

function stopRotation() {
  if (rotationTimer !== null) clearInterval(rotationTimer);
  if (fadeTimer !== null) clearTimeout(fadeTimer);
  rotationTimer = null;
  fadeTimer = null;
}

// renderRecordatorios
function renderRecordatorios(list) {
  stopRotation();
  const before = reminders;
  reminders = list;
  rotation = keptRotation(before, rotation, reminders);
  renderReminderCircle(reminders.length, reminders[rotation], () => openReminderViewer(reminders[0], false));
  if (reminders.length > 1) {
    rotationTimer = setInterval(() => {
      fadeCircle(true);
      fadeTimer = setTimeout(() => {
        fadeTimer = null;
        rotation = step(rotation, reminders.length, 1);
        showCirclePicture(reminders[rotation]);
        fadeCircle(false);
      }, FADE_MS);
    }, ROTATION_MS);
  }
}

function stopViewerCountdown() {
  if (viewer.countdown !== null) clearInterval(viewer.countdown);
  viewer.countdown = null;
}

function closeViewer() {
  stopViewerCountdown();
  hideViewer();
  releaseFront('reminder');
}

// updateReminderModalUI
function fill() {
  const record = reminders[viewer.position];
  if (!record) return;
  viewer.id = record.id;
  fillViewer(record, viewer.position, reminders.length);
  reportReceipt('recordatorio', record.id, 'mostrado');
}

// openReminderViewer. With enforcement the close button waits out the
// reminder's reading time (an hour at most); the viewer never closes itself.
function openReminderViewer(record, enforce = false) {
  if (reminders.length === 0 || !record) return;
  viewer.position = positionOf(reminders, record.id);
  fill();
  showViewer();
  stopViewerCountdown();
  setViewerCountdown(0);
  const shown = reminders[viewer.position];
  let n = readingSeconds(shown.duracion_pantalla);
  // A reminder that has just arrived must be seen, over whatever has the
  // screen; one the person opened from the title bar is in front already.
  if (enforce) holdInFront('reminder');
  if (!enforce || n <= 0) {
    if (n <= 0) reportReceipt('recordatorio', shown.id, 'leido');
    return;
  }
  setViewerCountdown(n);
  viewer.countdown = setInterval(() => {
    n -= 1;
    if (n > 0) {
      setViewerCountdown(n);
      return;
    }
    stopViewerCountdown();
    setViewerCountdown(0);
    reportReceipt('recordatorio', shown.id, 'leido');
  }, 1000);
}

function move(by) {
  if (reminders.length < 2) return;
  viewer.position = step(viewer.position, reminders.length, by);
  fill();
}

// agregarRecordatorioUI and the arrival handler.
function agregarRecordatorioUI(record) {
  renderRecordatorios(withArrival(reminders, record));
}

function onArrival(record) {
  if (!usableReminder(record, Date.now()) || isOwnReminder(record, getCurrentUser())) return;
  agregarRecordatorioUI(record);
  openReminderViewer(record, true);
}

// checkExpiredReminders
function checkExpiredReminders(now = Date.now()) {
  if (reminders.length === 0) return;
  const left = withoutExpired(reminders, now);
  if (left.length === reminders.length) return;
  const open = viewerShown();
  if (left.length === 0) {
    stopRotation();
    reminders = [];
    rotation = 0;
    renderReminderCircle(0);
    if (open) closeViewer();
    return;
  }
  renderRecordatorios(left);
  if (!open) return;
  // The viewer keeps its reminder by id, or closes when that one is gone.
  const i = reminders.findIndex((r) => sameId(r.id, viewer.id));
  if (i < 0) {
    closeViewer();
  } else {
    viewer.position = i;
    fillViewer(reminders[i], i, reminders.length);
  }
}

async function fetchRecordatorios() {
  // Named, the workstation gets only the reminders that target it.
  const { deviceId } = readIdentity();
  const result = await apiGet('get_recordatorios_activos.php', deviceId ? { device_id: deviceId } : {});
  if (!result.ok) {
    console.error('Error fetching recordatorios:', result.message);
    return;
  }
  renderRecordatorios(initialReminders(result.body.recordatorios, getCurrentUser(), Date.now()));
}

export function setupBroadcast() {
  buildViewer({ onPrev: () => move(-1), onNext: () => move(1), onClose: closeViewer });
  setTimeout(fetchRecordatorios, FIRST_LOAD_MS);
  setInterval(() => checkExpiredReminders(), EXPIRY_CHECK_MS);
}

export const onGlobalAlert = ({ payload }) => mostrarModalMensaje(payload);
export const onReminder = ({ payload }) => onArrival(payload);

export { closeGlobalAlert };
