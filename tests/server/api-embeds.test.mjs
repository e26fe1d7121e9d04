// Embed health on the server: a save checks the page a workstation will
// frame, against local servers on loopback that answer the way providers do
// (errors, framing headers, sign-in redirects, silence); workstations report
// frames they could not show and staff read the count per promotion.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { startServer } from '../lib/server.mjs';

const TIMEOUT_MS = 1500;
const XFO_DENY = 'El enlace no permite mostrarse dentro de otra página (X-Frame-Options: DENY).';

let srv;
let guarded; // the shipped default: loopback refused
let pages; // the providers' stand-in
let silent; // accepts connections and never answers
const seen = []; // every request the stand-in got: { url, headers }

const PAGES = {
  '/ok': [200, {}],
  '/prohibido': [403, {}],
  '/xfo-deny': [200, { 'X-Frame-Options': 'DENY' }],
  '/xfo-sameorigin': [200, { 'X-Frame-Options': 'sameorigin' }],
  '/csp-none': [200, { 'Content-Security-Policy': "default-src 'self'; frame-ancestors 'none'" }],
  '/csp-self': [200, { 'Content-Security-Policy': "frame-ancestors 'self' https://www.canva.com" }],
  // A policy that lists the widget's own origin wins over X-Frame-Options, as in a browser.
  '/csp-nuestro': [200, { 'Content-Security-Policy': "script-src 'self'; FRAME-ANCESTORS 'self' orbia://app", 'X-Frame-Options': 'DENY' }],
  // Two policies: each is enforced, so the second one's refusal holds.
  '/csp-dos': [200, { 'Content-Security-Policy': ['frame-ancestors *', "frame-ancestors 'none'"] }],
  '/compartido': [302, { Location: '/login?continue=%2Fcompartido' }],
  '/login': [200, {}],
  '/bucle': [302, { Location: '/bucle' }],
};

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

let base;
let silentBase;

before(async () => {
  pages = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    const [status, headers] = PAGES[new URL(req.url, 'http://x').pathname] || [404, {}];
    res.writeHead(status, { 'Content-Type': 'text/html', ...headers });
    res.end('<!doctype html><title>página</title>');
  });
  base = `http://127.0.0.1:${await listen(pages)}`;
  silent = net.createServer(() => {});
  silentBase = `http://127.0.0.1:${await listen(silent)}`;
  const on = { ORBIA_LINK_CHECK_ENABLED: 'true' };
  const env = { ...on, ORBIA_LINK_CHECK_ALLOW_LOOPBACK: 'true', ORBIA_LINK_CHECK_TIMEOUT_MS: String(TIMEOUT_MS) };
  // `guarded` keeps the shipped default for loopback.
  [srv, guarded] = await Promise.all([startServer({ env }), startServer({ env: on })]);
});
after(async () => {
  await Promise.all([srv?.close(), guarded?.close()]);
  pages?.close();
  silent?.close();
});

const FIELDS = { mensaje: '', intervalo: '5', fijada: '0', modo_programacion: 'rango', fecha_inicio: '', fecha_fin: '' };

async function save(server, url_externa, titulo = 'Promoción con enlace') {
  return server.call('promociones.php', { token: server.moderator.token, form: { ...FIELDS, titulo, url_externa } });
}

async function saved(server, url) {
  const r = await save(server, url);
  assert.equal(r.body?.success, true, r.text);
  return r.body;
}

const cases = [
  ['a page that can be framed', () => `${base}/ok`, null],
  ['a 403', () => `${base}/prohibido`, 'El enlace respondió con un error (HTTP 403).'],
  ['X-Frame-Options: DENY', () => `${base}/xfo-deny`, XFO_DENY],
  [
    'X-Frame-Options: SAMEORIGIN',
    () => `${base}/xfo-sameorigin`,
    'El enlace no permite mostrarse dentro de otra página (X-Frame-Options: SAMEORIGIN).',
  ],
  [
    "frame-ancestors 'none'",
    () => `${base}/csp-none`,
    "El enlace no permite mostrarse dentro de otra página (Content-Security-Policy: frame-ancestors 'none').",
  ],
  [
    "frame-ancestors 'self' and another site",
    () => `${base}/csp-self`,
    "El enlace no permite mostrarse dentro de otra página (Content-Security-Policy: frame-ancestors 'self' https://www.canva.com).",
  ],
  ['frame-ancestors listing our origin (beside X-Frame-Options: DENY)', () => `${base}/csp-nuestro`, null],
  ['two policies, the second refusing', () => `${base}/csp-dos`, /frame-ancestors 'none'/],
  [
    'a redirect to a sign-in page',
    () => `${base}/compartido`,
    'El enlace lleva a una página de inicio de sesión (127.0.0.1): compártelo como público.',
  ],
  ['a redirect loop', () => `${base}/bucle`, 'El enlace redirige demasiadas veces.'],
  ['a server that never answers', () => `${silentBase}/lento`, 'El enlace no respondió a tiempo (2 s).'],
  ['an embed snippet whose frame refuses', () => `<iframe src="${base}/xfo-deny" width="600"></iframe>`, XFO_DENY],
];

for (const [label, url, expected] of cases) {
  test(`the save of a link to ${label} answers ${expected ? 'its warning' : 'no warning'}`, async () => {
    const started = Date.now();
    const body = await saved(srv, url());
    if (expected instanceof RegExp) assert.match(body.aviso_enlace ?? '', expected);
    else assert.equal(body.aviso_enlace, expected);
    // A save is never held long by a slow link: the whole check is bounded.
    assert.ok(Date.now() - started < TIMEOUT_MS + 10000, 'the save waited on the link far past its limit');
    // What the save found is what staff read afterwards.
    const health = await srv.call('get_salud_enlaces.php', { token: srv.moderator.token });
    const row = health.body.enlaces.find((e) => e.promocion_id === body.id);
    if (expected) assert.equal(row?.aviso, body.aviso_enlace);
    else assert.equal(row, undefined);
  });
}

test('a certificate the system does not trust is a warning, and nothing is asked over it', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-tls-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-keyout',
      key,
      '-out',
      cert,
      '-days',
      '1',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
    ],
    { stdio: 'ignore' }
  );
  const asked = [];
  const tls = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    asked.push(req.url);
    res.end('ok');
  });
  const port = await listen(tls);
  try {
    const body = await saved(srv, `https://127.0.0.1:${port}/diseno`);
    assert.equal(body.aviso_enlace, 'El sitio del enlace no presentó un certificado válido (127.0.0.1).');
    assert.deepEqual(asked, []);
  } finally {
    tls.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the check sends neither cookies nor the credentials written in the address', async () => {
  seen.length = 0;
  await saved(srv, base.replace('http://', 'http://ana:secreto@') + '/ok?c=1');
  const got = seen.find((s) => s.url === '/ok?c=1');
  assert.ok(got, 'the link was not requested');
  assert.equal(got.headers.authorization, undefined);
  assert.equal(got.headers.cookie, undefined);
});

test('an edit that sends the link checks it again; an edit without it keeps the warning', async () => {
  const { id } = await saved(srv, `${base}/xfo-deny`);
  const edit = (form) => srv.call('edit_promocion.php', { token: srv.moderator.token, form: { id: String(id), ...form } });
  const fixed = await edit({ url_externa: `${base}/ok` });
  assert.equal(fixed.body?.success, true, fixed.text);
  assert.equal(fixed.body.aviso_enlace, null);
  const broken = await edit({ url_externa: `${base}/prohibido` });
  assert.equal(broken.body.aviso_enlace, 'El enlace respondió con un error (HTTP 403).');
  const retitled = await edit({ titulo: 'Otro título' });
  assert.equal(retitled.body?.success, true, retitled.text);
  const health = await srv.call('get_salud_enlaces.php', { token: srv.moderator.token });
  assert.equal(health.body.enlaces.find((e) => e.promocion_id === id)?.aviso, 'El enlace respondió con un error (HTTP 403).');
});

test('a link that is plainly not an address is refused and nothing is saved', async () => {
  const before = (await srv.call('promociones.php')).body.promociones.length;
  for (const value of ['canva diseño de verano', 'javascript:alert(1)', '<iframe src="ftp://x/y"></iframe>']) {
    const r = await save(srv, value, 'No se guarda');
    assert.equal(r.status, 400, r.text);
    assert.match(r.body.message, /no es una dirección web/);
  }
  assert.equal((await srv.call('promociones.php')).body.promociones.length, before);
});

test('a suite that does not turn the check on saves without it', async () => {
  const quiet = await startServer();
  try {
    seen.length = 0;
    assert.equal((await saved(quiet, `${base}/xfo-deny`)).aviso_enlace, null);
    assert.deepEqual(seen, []);
  } finally {
    await quiet.close();
  }
});

test('by default a link to this machine is refused without being requested', async () => {
  seen.length = 0;
  const body = await saved(guarded, `${base}/ok`);
  assert.equal(body.aviso_enlace, 'El enlace apunta a una dirección de red interna; no se comprobó.');
  for (const url of ['http://10.1.2.3/x', 'http://169.254.169.254/latest/meta-data', 'http://[::1]:9/x', 'http://[fd00::1]/x']) {
    assert.equal((await saved(guarded, url)).aviso_enlace, 'El enlace apunta a una dirección de red interna; no se comprobó.', url);
  }
  assert.deepEqual(seen, []);
});

test('workstation reports count once per workstation, clear when shown, and restart with a new address', async () => {
  const { id } = await saved(srv, `${base}/ok`);
  const frame = `${base}/ok`;
  const report = (device_id, informes) => srv.call('reportar_embed.php', { json: { device_id, informes } });
  const count = async () => {
    const r = await srv.call('get_salud_enlaces.php', { token: srv.moderator.token });
    assert.equal(r.body?.success, true, r.text);
    return r.body.enlaces.find((e) => e.promocion_id === id) ?? { equipos: 0, motivo: null };
  };
  const fail = (motivo = 'sin_respuesta') => ({ promocion_id: id, url: frame, estado: 'fallo', motivo });
  for (const [device, informes] of [
    ['PC-1', [fail()]],
    ['PC-1', [fail()]],
    ['PC-2', [fail()]],
    ['PC-3', [fail()]],
  ]) {
    const r = await report(device, informes);
    assert.equal(r.body?.success, true, r.text);
  }
  assert.deepEqual(await count(), { promocion_id: id, aviso: null, equipos: 3, motivo: 'sin_respuesta' });

  // A promotion this server never had is ignored; a malformed report is refused whole.
  const unknown = await report('PC-1', [{ ...fail(), promocion_id: 999999 }]);
  assert.deepEqual([unknown.body.registrados, unknown.body.ignorados], [0, 1]);
  for (const bad of [{ ...fail(), motivo: 'otro' }, { ...fail(), estado: 'roto' }, { ...fail(), url: '' }, 'x']) {
    const r = await report('PC-9', [bad]);
    assert.equal(r.status, 400, r.text);
  }
  assert.equal((await count()).equipos, 3);

  // Shown after all on one workstation: its failure is cleared.
  await report('PC-2', [{ promocion_id: id, url: frame, estado: 'ok' }]);
  assert.equal((await count()).equipos, 2);

  // A new address starts clean: failures of the old one no longer count.
  const edit = await srv.call('edit_promocion.php', {
    token: srv.moderator.token,
    form: { id: String(id), url_externa: `${base}/ok?v=2` },
  });
  assert.equal(edit.body?.success, true, edit.text);
  assert.equal((await count()).equipos, 0);
  await report('PC-1', [{ ...fail(), url: frame }]);
  assert.equal((await count()).equipos, 0, 'a late report about the old address counted');

  // Only staff read the summary.
  assert.equal((await srv.call('get_salud_enlaces.php')).status, 401);
});
