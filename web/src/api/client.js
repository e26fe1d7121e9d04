// The page's one way to talk to the server API.
//
// Every call resolves, never rejects, to a result object:
//
//   kind      'ok'       the answer is a JSON object whose `success` is true
//             'refused'  the answer is a JSON object without `success` true
//             'network'  no answer at all: unreachable server, refused
//                        cross-origin check, connection dropped
//             'invalid'  an answer came, but its body is not a JSON object
//   answered  true for 'ok' and 'refused'. False means "no answer": the
//             caller takes its offline path (login, exit password, promotion
//             cache) or shows its fixed connection-error text.
//   body      the parsed object for 'ok' and 'refused', else null. Data sits
//             under endpoint keys (`user`, `promociones`, ...; `data` for
//             tickets and interventions).
//   status    the HTTP status (0 when there was no answer). The server's
//             verdict is `success`, not the status; only the release-notes
//             list reads it.
//   message   on refusal the server's `message`, else its `error`, else '';
//             otherwise a diagnostic for the console, not for the user.
//
// Requests carry `Authorization: Bearer <token>` whenever this page's session
// has a token. A 401 on such a request means the server no longer knows the
// session (expired, revoked): the password of the same account is asked
// again in place and the request is sent once more with the new token, so a
// save is not lost; when the user gives up, the session ends on this page
// with the server's text. The password checks answer 401 for a wrong
// password, so their refusals never end a session.
import { API_BASE_URL, SITE_ROOT } from '../config.js';
import { getSessionToken, renewRefusedSession, sessionRefusedByServer } from '../state/session.js';

export { API_BASE_URL, SITE_ROOT };

const SCRIPT_NAME = /^[a-z0-9_]+\.php$/;
const PASSWORD_CHECKS = new Set(['login.php', 'logout.php', 'verify_admin_password.php']);

export function apiUrl(script, query = {}) {
  if (!SCRIPT_NAME.test(script)) throw new Error(`Nombre de script no válido: ${script}`);
  const url = new URL(`${API_BASE_URL}/${script}`);
  for (const [key, value] of Object.entries(query || {})) {
    if (value !== undefined && value !== null) url.searchParams.append(key, String(value));
  }
  return url.toString();
}

// File paths in answers are relative: promotion and report images to the
// site root, broadcast and reminder images to the API base. Complete
// addresses (e.g. a ticket's photo) pass through.
function joinPath(base, path) {
  const text = String(path ?? '');
  if (/^https?:\/\//i.test(text)) return text;
  return `${base}/${text.replace(/^\/+/, '')}`;
}
export const siteFileUrl = (path) => joinPath(SITE_ROOT, path);
export const apiFileUrl = (path) => joinPath(API_BASE_URL, path);

function resultFrom(kind, { status = 0, body = null, message = '' } = {}) {
  return { kind, answered: kind === 'ok' || kind === 'refused', ok: kind === 'ok', status, body, message };
}

// Reads an answer into a result: the envelope's `success` decides.
export function readEnvelope(status, text) {
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    return resultFrom('invalid', { status, message: `Respuesta no JSON (HTTP ${status})` });
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    return resultFrom('invalid', { status, message: `Respuesta JSON sin objeto (HTTP ${status})` });
  }
  if (body.success === true) {
    return resultFrom('ok', { status, body, message: typeof body.message === 'string' ? body.message : '' });
  }
  const message = [body.message, body.error].find((m) => typeof m === 'string' && m !== '') || '';
  return resultFrom('refused', { status, body, message });
}

async function send(url, init, transport = exchange, renewed = false) {
  const headers = new Headers(init.headers || {});
  const token = getSessionToken();
  if (token) headers.set('Authorization', `Bearer ${token}`);
  const result = await transport(url, { ...init, headers });
  if (token && result.status === 401 && result.kind === 'refused') {
    const script = new URL(url).pathname.split('/').pop();
    if (!PASSWORD_CHECKS.has(script)) {
      // Once: a second refusal of a fresh token is the server's verdict.
      const fresh = renewed ? null : await renewRefusedSession(token, result.message);
      if (fresh) return send(url, init, transport, true);
      if (renewed) sessionRefusedByServer(token, result.message);
    }
  }
  return result;
}

async function exchange(url, init) {
  let response;
  let text;
  try {
    response = await fetch(url, init);
    text = await response.text();
  } catch (err) {
    return resultFrom('network', {
      status: response ? response.status : 0,
      message: err && err.message ? err.message : String(err),
    });
  }
  return readEnvelope(response.status, text);
}

// 1. GET with query parameters. The same address every time: answers the
// browser may keep (the promotion list) are revalidated by their entity tag,
// and the others say no-store.
export function apiGet(script, query = {}, { signal } = {}) {
  return send(apiUrl(script, query), { method: 'GET', signal });
}

// fetch() tells nothing of an upload's progress; XMLHttpRequest does. Same
// outcome as `exchange`, plus onProgress(sentBytes, totalBytes) while the
// body goes out.
function exchangeWithProgress(onProgress) {
  return (url, init) =>
    new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      const fail = (message) => resolve(resultFrom('network', { status: 0, message }));
      xhr.open(init.method, url);
      init.headers.forEach((value, name) => xhr.setRequestHeader(name, value));
      if (typeof onProgress === 'function') {
        xhr.upload.addEventListener('progress', (e) => {
          if (e.lengthComputable) onProgress(e.loaded, e.total);
        });
      }
      xhr.addEventListener('load', () => resolve(readEnvelope(xhr.status, xhr.responseText)));
      xhr.addEventListener('error', () => fail('Error de red'));
      xhr.addEventListener('timeout', () => fail('Tiempo de espera agotado'));
      xhr.addEventListener('abort', () => fail('Solicitud cancelada'));
      if (init.signal) {
        if (init.signal.aborted) {
          fail('Solicitud cancelada');
          return;
        }
        init.signal.addEventListener('abort', () => xhr.abort(), { once: true });
      }
      xhr.send(init.body);
    });
}

function multipartBody(fields) {
  if (fields instanceof FormData) return fields;
  const body = new FormData();
  for (const [key, value] of Object.entries(fields || {})) {
    if (value === undefined || value === null) continue;
    if (value instanceof Blob) body.append(key, value, value.name || key);
    else body.append(key, String(value));
  }
  return body;
}

// 2. POST multipart form data. Takes a FormData, or a plain object whose
// Blob/File values become file parts.
export function apiPostMultipart(script, fields, { query, signal } = {}) {
  return send(apiUrl(script, query), { method: 'POST', body: multipartBody(fields), signal });
}

// The same, for uploads whose progress is shown: `onProgress(sent, total)`
// in bytes while the body goes out.
export function apiPostMultipartWithProgress(script, fields, { query, signal, onProgress } = {}) {
  return send(apiUrl(script, query), { method: 'POST', body: multipartBody(fields), signal }, exchangeWithProgress(onProgress));
}

// 3. POST JSON labelled application/json (the browser preflights it).
export function apiPostJson(script, payload, { query, signal } = {}) {
  return send(apiUrl(script, query), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(payload ?? {}),
    signal,
  });
}

// 4. POST JSON text without a content type (the browser labels it
// text/plain); the server parses the raw body as JSON.
export function apiPostJsonText(script, payload, { query, signal } = {}) {
  return send(apiUrl(script, query), { method: 'POST', body: JSON.stringify(payload ?? {}), signal });
}

// 5. POST URL-encoded form.
export function apiPostUrlEncoded(script, fields, { query, signal } = {}) {
  const body = new URLSearchParams();
  for (const [key, value] of Object.entries(fields || {})) {
    if (value !== undefined && value !== null) body.append(key, String(value));
  }
  return send(apiUrl(script, query), { method: 'POST', body, signal });
}

// Statuses that are a verdict even without a readable body: the caller shows
// the server's text and never takes an offline path for them.
const VERDICT_STATUSES = new Set([401, 403, 409, 429]);

// True when there was no answer to act on: the case for an offline path or
// a fixed connection-error text.
export function noAnswer(result) {
  return !result.answered && !VERDICT_STATUSES.has(result.status);
}

// The text a caller shows for a refusal: the server's own, else its fallback.
export function refusalText(result, fallback) {
  return (result && result.kind === 'refused' && result.message) || fallback;
}
