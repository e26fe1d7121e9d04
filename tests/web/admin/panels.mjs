// Shared set-up of the administrators' panel suites: a real server with
// realtime, the page built with the admin test entry, and helpers to file
// reports and save screenshots.
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR } from '../../lib/deps.mjs';
import { waitUntil } from '../../lib/wait.mjs';
import { promotions, png } from '../feed/api.mjs';
import { submitLogin, toastLog } from '../session/page.mjs';

export const ENTRY = 'tests/web/admin/entry.js';

/** Promotion upkeep as `account` (srv.admin, srv.moderator or a created user). */
export function promotionsOf(srv, account) {
  return promotions(Object.assign(Object.create(srv), { admin: account }));
}

/** A promotion with a picture, authored by `account`; answers the record. */
export function createPromotion(srv, account, titulo) {
  return promotionsOf(srv, account).create({ titulo, mensaje: `Mensaje de ${titulo}` }, png());
}

/** Files a report the way the feed does (JSON text, no token); answers the report id. */
export async function fileReport(srv, promocionId, motivo = 'Imagen Incorrecta', motivoOtro = '') {
  const r = await srv.call('reportar.php', {
    text: JSON.stringify({ promocion_id: String(promocionId), motivo, motivo_otro: motivoOtro }),
  });
  if (!r.body?.success) throw new Error(`reportar.php refused: ${r.text}`);
  const list = await srv.call('get_reportes.php', { token: srv.admin.token });
  return Math.max(...list.body.reportes.filter((x) => String(x.promocion_id) === String(promocionId)).map((x) => x.id));
}

/** Calls a report action as the administrator. */
export async function reportAction(srv, script, reporteId, extra = {}) {
  const r = await srv.call(script, { token: srv.admin.token, text: JSON.stringify({ reporte_id: String(reporteId), ...extra }) });
  if (!r.body?.success) throw new Error(`${script} refused: ${r.text}`);
  return r.body;
}

/** Saves a screenshot of `page` under the build folder's screenshots/. */
export async function screenshot(page, name) {
  const dir = path.join(BUILD_DIR, 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

/** The same, once the entrance animations are over (endless ones, such as a spinner, aside). */
export async function settledScreenshot(page, name) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)
  );
  await screenshot(page, name);
}

/** Logs `account` in through the page's dialog and waits for the greeting (also one that has already faded). */
export async function loginAs(page, account) {
  await submitLogin(page, account.username, account.password);
  await waitUntil(async () => (await toastLog(page)).includes('Sesión iniciada correctamente'), {
    timeoutMs: 30000,
    what: `the login of ${account.username} (toasts: ${await toastLog(page)})`,
  });
}
