// Who may call what: bearer tokens from login.php, roles, expiry and
// revocation, identity fields that cannot be forged, CORS for a page of
// another origin, and logs without secrets.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../lib/server.mjs';
import { tempDir } from './fixtures.mjs';

let srv;
before(async () => {
  srv = await startServer();
});
after(async () => {
  await srv?.close();
});

// [script, method, access, request]: every script of the API.
const scripts = [
  ['promociones.php', 'GET', 'public', {}],
  ['promociones.php', 'POST', 'staff', { form: { titulo: 't' } }],
  ['edit_promocion.php', 'POST', 'staff', { form: { id: '1' } }],
  ['update_order.php', 'POST', 'staff', { form: { order_data: '[]' } }],
  ['delete_promocion.php', 'POST', 'staff', { form: { id: '1' } }],
  ['delete_all_promociones.php', 'POST', 'staff', { json: {} }],
  ['reportar.php', 'POST', 'public', { text: '{}' }],
  ['laboratorios.php', 'GET', 'staff', { query: { action: 'list' } }],
  ['laboratorios.php', 'POST', 'staff', { query: { action: 'create' }, form: { nombre: 'x' } }],
  ['get_notificaciones.php', 'GET', 'staff', {}],
  ['leer_notificacion.php', 'POST', 'staff', { text: '{"id":1}' }],
  ['upload_broadcast_image.php', 'POST', 'staff', { form: { x: '1' } }],
  ['crear_recordatorio.php', 'POST', 'staff', { json: {} }],
  ['get_reportes.php', 'GET', 'admin', {}],
  ['proceder_reporte.php', 'POST', 'admin', { text: '{}' }],
  ['solucionar_reporte.php', 'POST', 'admin', { text: '{}' }],
  ['rechazar_reporte.php', 'POST', 'admin', { text: '{}' }],
  ['delete_reporte.php', 'POST', 'admin', { text: '{}' }],
  ['get_usuarios.php', 'GET', 'admin', {}],
  ['create_usuario.php', 'POST', 'admin', { json: {} }],
  ['delete_usuario.php', 'POST', 'admin', { json: {} }],
  ['actualizaciones.php', 'GET', 'public', { query: { action: 'list' } }],
  ['actualizaciones.php', 'POST', 'admin', { query: { action: 'create' }, form: { version: '1' } }],
  ['actualizaciones.php', 'POST', 'admin', { query: { action: 'widen' }, form: { id: '1', porcentaje: '50' } }],
  ['actualizaciones.php', 'POST', 'admin', { query: { action: 'pause' }, form: { id: '1' } }],
  ['resultado_actualizacion.php', 'POST', 'public', { form: { device_id: 'd', version: '1.0.0', resultado: 'fallida' } }],
  ['create_soporte.php', 'POST', 'public', { form: { nombre: 'x' } }],
  ['get_soportes.php', 'GET', 'admin', {}],
  ['update_soporte.php', 'POST', 'admin', { urlencoded: { id: '1', estado: 'resuelto' } }],
  ['get_dispositivos.php', 'GET', 'admin', {}],
  ['delete_dispositivo.php', 'POST', 'admin', { form: { device_id: 'x' } }],
  ['get_intervenciones.php', 'GET', 'admin', {}],
  ['update_intervencion.php', 'POST', 'admin', { form: { id: '1', estado: 'aprobada' } }],
  ['set_exit_password.php', 'POST', 'admin', { json: { password: 'abcdefgh' } }],
  ['register_device.php', 'POST', 'public', { form: { device_id: 'd', nombre: 'n' } }],
  ['solicitar_intervencion.php', 'POST', 'public', { form: { pc_id: 'd' } }],
  ['get_recordatorios_activos.php', 'GET', 'public', {}],
  ['verify_admin_password.php', 'POST', 'public', { json: { password: 'x' } }],
  ['login.php', 'POST', 'public', { json: {} }],
];

describe('roles', () => {
  for (const [script, method, access, request] of scripts) {
    test(`${method} ${script} (${access})`, async () => {
      const anonymous = await srv.call(script, { method, ...request });
      assert.ok(anonymous.body && typeof anonymous.body.success === 'boolean', anonymous.text);
      if (access === 'public') {
        // Refusals here are about the input (or a wrong password), never about a session.
        assert.notEqual(anonymous.status, 403, anonymous.text);
        assert.doesNotMatch(anonymous.body.message || '', /sesión|administrador/, anonymous.text);
        return;
      }
      assert.equal(anonymous.status, 401, anonymous.text);
      assert.equal(anonymous.body.success, false);
      assert.match(anonymous.body.message, /iniciar sesión/);

      const forged = await srv.call(script, { method, ...request, token: 'x'.repeat(43) });
      assert.equal(forged.status, 401);

      const asModerator = await srv.call(script, { method, ...request, token: srv.moderator.token });
      if (access === 'admin') {
        assert.equal(asModerator.status, 403, asModerator.text);
        assert.match(asModerator.body.message, /administrador/);
      } else {
        assert.ok(![401, 403].includes(asModerator.status), asModerator.text);
      }
    });
  }
});

describe('identity', () => {
  test('login answers the record with a token inside; a wrong password gets the generic text', async () => {
    const r = await srv.call('login.php', { json: { username: 'admin', password: srv.admin.password } });
    assert.equal(r.body.success, true);
    assert.deepEqual(Object.keys(r.body.user).sort(), ['created_at', 'id', 'role', 'token', 'username']);
    assert.equal(r.body.user.role, 'administrador');
    assert.match(r.body.user.token, /^[A-Za-z0-9_-]{43}$/);
    const wrong = await srv.call('login.php', { json: { username: 'admin', password: 'nope' } });
    const unknown = await srv.call('login.php', { json: { username: 'nadie', password: 'nope' } });
    assert.equal(wrong.status, 401);
    assert.equal(wrong.body.message, unknown.body.message);
  });

  test('identity fields in requests do not count: the token does', async () => {
    const asAdmin = await srv.call('get_usuarios.php', { token: srv.moderator.token, query: { requester_id: srv.admin.id } });
    assert.equal(asAdmin.status, 403);
    // An administrator naming someone else as requester still cannot delete themself.
    const self = await srv.call('delete_usuario.php', {
      token: srv.admin.token,
      json: { requester_id: srv.moderator.id, user_id: String(srv.admin.id) },
    });
    assert.equal(self.status, 409);
    // Each account gets a notice of its own (a rejected promotion), so the
    // two lists differ; asking with the administrator's id still answers the
    // moderator's.
    for (const [who, titulo] of [
      [srv.moderator, 'Promo de la moderadora'],
      [srv.admin, 'Promo del administrador'],
    ]) {
      const promo = await srv.call('promociones.php', {
        token: who.token,
        form: { titulo, intervalo: '5', fijada: '0', modo_programacion: 'rango', multiples_fechas: '[]' },
      });
      assert.equal(promo.body.success, true, promo.text);
      const filed = await srv.call('reportar.php', {
        text: JSON.stringify({ promocion_id: String(promo.body.id), motivo: 'Otro', motivo_otro: 'x' }),
      });
      const rejected = await srv.call('rechazar_reporte.php', {
        token: srv.admin.token,
        text: JSON.stringify({ reporte_id: String(filed.body.id), motivo: 'Revisar' }),
      });
      assert.equal(rejected.body.success, true, rejected.text);
    }
    const list = async (token, query = {}) => {
      const r = await srv.call('get_notificaciones.php', { token, query });
      assert.equal(r.status, 200, r.text);
      return r.body.notificaciones;
    };
    const own = await list(srv.moderator.token);
    const admins = await list(srv.admin.token);
    assert.ok(
      own.some((n) => n.mensaje.includes('Promo de la moderadora')),
      JSON.stringify(own)
    );
    assert.ok(
      admins.some((n) => n.mensaje.includes('Promo del administrador')),
      JSON.stringify(admins)
    );
    assert.deepEqual(await list(srv.moderator.token, { usuario_id: srv.admin.id }), own);
  });

  test('logout revokes the token', async () => {
    const user = await srv.login('moderadora', srv.moderator.password);
    assert.equal((await srv.call('get_notificaciones.php', { token: user.token })).status, 200);
    assert.equal((await srv.call('logout.php', { method: 'POST', token: user.token })).body.success, true);
    assert.equal((await srv.call('get_notificaciones.php', { token: user.token })).status, 401);
    assert.equal((await srv.call('get_notificaciones.php', { token: srv.moderator.token })).status, 200);
  });

  test('the scheme of the Authorization header is read in any letter case, by the access check and logout alike', async () => {
    for (const scheme of ['bearer', 'BEARER', 'Bearer']) {
      const user = await srv.login('moderadora', srv.moderator.password);
      const headers = { Authorization: `${scheme} ${user.token}` };
      assert.equal((await srv.call('get_notificaciones.php', { headers })).status, 200, scheme);
      const out = await srv.call('logout.php', { method: 'POST', headers });
      assert.equal(out.body.success, true, out.text);
      assert.equal((await srv.call('get_notificaciones.php', { token: user.token })).status, 401, `${scheme}: still valid`);
    }
  });

  test('an expired token is refused', async () => {
    const short = await startServer({ env: { ORBIA_SESSION_TTL_SECONDS: '2' } });
    try {
      const { token } = await short.login('admin', short.admin.password);
      assert.equal((await short.call('get_usuarios.php', { token })).status, 200);
      await new Promise((r) => setTimeout(r, 3200));
      const r = await short.call('get_usuarios.php', { token });
      assert.equal(r.status, 401);
      assert.match(r.body.message, /expiró/);
    } finally {
      await short.close();
    }
  });
});

describe('cross-origin page', () => {
  test('the preflight names Authorization and the answers carry the origin header', async () => {
    const pre = await fetch(`${srv.apiBase}/create_usuario.php`, {
      method: 'OPTIONS',
      headers: {
        Origin: 'orbia://app',
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization,content-type',
      },
    });
    assert.ok(pre.status === 204 || pre.status === 200);
    assert.equal(pre.headers.get('access-control-allow-origin'), '*');
    const allowed = pre.headers
      .get('access-control-allow-headers')
      .toLowerCase()
      .split(/\s*,\s*/);
    assert.ok(allowed.includes('authorization') && allowed.includes('content-type'), allowed.join());
    assert.match(pre.headers.get('access-control-allow-methods'), /POST/);

    for (const path of ['promociones.php', 'no_existe.php', 'uploads/updater.json']) {
      const res = await fetch(`${srv.apiBase}/${path}`, { headers: { Origin: 'orbia://app' } });
      assert.equal(res.headers.get('access-control-allow-origin'), '*', path);
    }
  });

  test('a private-network preflight is allowed for an allowed origin only', async () => {
    const preflight = (base, origin, asked) =>
      fetch(`${base}/create_soporte.php`, {
        method: 'OPTIONS',
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'GET',
          ...(asked ? { 'Access-Control-Request-Private-Network': 'true' } : {}),
        },
      });
    assert.equal((await preflight(srv.apiBase, 'orbia://app', true)).headers.get('access-control-allow-private-network'), 'true');
    assert.equal(
      (await preflight(srv.apiBase, 'orbia://app', false)).headers.get('access-control-allow-private-network'),
      null,
      'only when asked'
    );
    const strict = await startServer({ users: false, env: { ORBIA_CORS_ORIGINS: 'orbia://app' } });
    try {
      assert.equal((await preflight(strict.apiBase, 'orbia://app', true)).headers.get('access-control-allow-private-network'), 'true');
      assert.equal(
        (await preflight(strict.apiBase, 'https://evil.example', true)).headers.get('access-control-allow-private-network'),
        null,
        'never for an origin the server refuses'
      );
    } finally {
      await strict.close();
    }
  });

  test('a configured origin list answers only those origins', async () => {
    const strict = await startServer({ users: false, env: { ORBIA_CORS_ORIGINS: 'orbia://app,https://panel.example' } });
    try {
      const get = (origin) => fetch(`${strict.apiBase}/promociones.php`, { headers: { Origin: origin } });
      assert.equal((await get('https://panel.example')).headers.get('access-control-allow-origin'), 'https://panel.example');
      assert.equal((await get('https://evil.example')).headers.get('access-control-allow-origin'), null);
    } finally {
      await strict.close();
    }
  });
});

describe('transport', () => {
  test('with a certificate and key configured, the API answers over HTTPS', async () => {
    const dir = tempDir('orbia-tls-');
    const cert = path.join(dir, 'cert.pem');
    const key = path.join(dir, 'key.pem');
    const made = spawnSync('openssl', [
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
    ]);
    assert.equal(made.status, 0, String(made.stderr));
    const tls = await startServer({ users: false, env: { ORBIA_TLS_CERT_FILE: cert, ORBIA_TLS_KEY_FILE: key } });
    try {
      assert.match(tls.apiBase, /^https:\/\/127\.0\.0\.1:\d+\/orbia\/api$/);
      const body = await new Promise((resolve, reject) => {
        https
          .get(`${tls.apiBase}/promociones.php`, { ca: fs.readFileSync(cert) }, (res) => {
            let text = '';
            res.on('data', (d) => {
              text += d;
            });
            res.on('end', () => resolve(JSON.parse(text)));
          })
          .on('error', reject);
      });
      assert.deepEqual(body, { success: true, promociones: [] });
    } finally {
      await tls.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('logs', () => {
  test('one structured line per request, without passwords or tokens', async () => {
    await srv.call('promociones.php', { query: { q: 'marca-de-log' } });
    // The line is written once the answer has gone out: give it a moment.
    for (let i = 0; i < 50 && srv.logs.at(-1)?.path !== '/orbia/api/promociones.php'; i++) {
      await new Promise((r) => setTimeout(r, 20));
    }
    const requests = srv.logs.filter((l) => typeof l === 'object' && l.path);
    assert.ok(requests.length > scripts.length);
    const last = requests.at(-1);
    assert.equal(last.path, '/orbia/api/promociones.php');
    assert.equal(last.status, 200);
    assert.equal(typeof last.ms, 'number');
    const text = srv.logText();
    assert.ok(!text.includes('marca-de-log'), 'query strings stay out of the log');
    for (const secret of [srv.admin.password, srv.moderator.password, srv.admin.token, srv.moderator.token, srv.exitPassword]) {
      assert.ok(!text.includes(secret), 'a secret reached the log');
    }
  });
});
