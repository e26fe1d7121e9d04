// The page's server API client in a real Chromium, against a small loopback
// HTTP server written for this test (a fixture that answers the cases the
// client must tell apart; the real server has its own suites).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { buildPage, launchBrowser, serveStatic } from '../lib/browser.mjs';

const HARNESS = 'tests/web/fixtures/harness.js';

let api; // { origin, close }
let site;
let browser;
let page;

const json = (body) => ({ status: 200, type: 'application/json', body: JSON.stringify(body) });
const ANSWERS = {
  'ok.php': json({ success: true, message: 'Guardado', id: 7 }),
  'refused.php': json({ success: false, message: 'Usuario o contraseña incorrectos' }),
  'refused_error.php': json({ success: false, error: 'Ticket no encontrado' }),
  'refused_silent.php': json({ success: false }),
  'truthy.php': json({ success: 'true', message: 'texto, no booleano' }),
  'html.php': { status: 500, type: 'text/html', body: '<br /><b>Fatal error</b>: Uncaught PDOException' },
  'empty.php': { status: 200, type: 'application/json', body: '' },
  'list.php': json([{ id: 1 }]),
  'null.php': json(null),
};

function startApi() {
  const server = http.createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      'Access-Control-Allow-Headers': 'Content-Type, Authorization',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      return res.end();
    }
    const url = new URL(req.url, 'http://x');
    const script = url.pathname.replace('/orbia/api/', '');
    if (script === 'drop.php') return req.socket.destroy();
    if (script === 'nocors.php') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ success: true }));
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (script === 'echo.php') {
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
        return res.end(
          JSON.stringify({
            success: true,
            method: req.method,
            path: url.pathname,
            query: Object.fromEntries(url.searchParams),
            contentType: req.headers['content-type'] ?? null,
            authorization: req.headers.authorization ?? null,
            body: Buffer.concat(chunks).toString('utf8'),
          })
        );
      }
      const answer = ANSWERS[script] || {
        status: 404,
        type: 'application/json',
        body: JSON.stringify({ success: false, message: 'No existe' }),
      };
      res.writeHead(answer.status, { ...cors, 'Content-Type': answer.type });
      return res.end(answer.body);
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(done);
          }),
      })
    )
  );
}

before(async () => {
  api = await startApi();
  const dir = await buildPage({ entry: HARNESS, apiBase: `${api.origin}/orbia/api` });
  site = await serveStatic(dir);
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(site.url());
  await page.waitForFunction(() => window.orbiaTest !== undefined);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await api?.close();
});

// Runs one client call in the page; answers its result without `body`
// unless asked.
const call = (method, ...args) => page.evaluate(([m, a]) => window.orbiaTest.api[m](...a), [method, args]);

describe('answers', () => {
  const CASES = [
    // script, kind, answered, message
    ['ok.php', 'ok', true, 'Guardado'],
    ['refused.php', 'refused', true, 'Usuario o contraseña incorrectos'],
    ['refused_error.php', 'refused', true, 'Ticket no encontrado'],
    ['refused_silent.php', 'refused', true, ''],
    ['truthy.php', 'refused', true, 'texto, no booleano'],
    ['missing.php', 'refused', true, 'No existe'],
    ['html.php', 'invalid', false, null],
    ['empty.php', 'invalid', false, null],
    ['list.php', 'invalid', false, null],
    ['null.php', 'invalid', false, null],
    ['drop.php', 'network', false, null],
    ['nocors.php', 'network', false, null],
  ];
  for (const [script, kind, answered, message] of CASES) {
    it(`${script} -> ${kind}`, async () => {
      for (const method of ['apiGet', 'apiPostJson']) {
        const result = await call(method, script, {});
        assert.equal(result.kind, kind, `${method} ${script}: ${JSON.stringify(result)}`);
        assert.equal(result.answered, answered);
        assert.equal(result.ok, kind === 'ok');
        if (message !== null) assert.equal(result.message, message);
        if (answered) assert.equal(typeof result.body, 'object');
        else assert.equal(result.body, null);
      }
    });
  }

  it('carries the HTTP status and the endpoint keys', async () => {
    assert.deepEqual(await call('apiGet', 'ok.php'), {
      kind: 'ok',
      answered: true,
      ok: true,
      status: 200,
      message: 'Guardado',
      body: { success: true, message: 'Guardado', id: 7 },
    });
    assert.equal((await call('apiGet', 'missing.php')).status, 404);
    assert.equal((await call('apiGet', 'html.php')).status, 500);
    assert.equal((await call('apiGet', 'drop.php')).status, 0);
  });

  it('gives the caller its own text when a refusal has none', async () => {
    const texts = await page.evaluate(async () => {
      const { apiGet, refusalText } = window.orbiaTest.api;
      return Promise.all(
        ['refused.php', 'refused_silent.php', 'drop.php', 'html.php'].map(async (s) => refusalText(await apiGet(s), 'Error al guardar'))
      );
    });
    assert.deepEqual(texts, ['Usuario o contraseña incorrectos', 'Error al guardar', 'Error al guardar', 'Error al guardar']);
  });
});

describe('request styles', () => {
  it('GET with query parameters, at the same address every time (no cache breaker)', async () => {
    const { body } = await call('apiGet', 'echo.php', { usuario_id: 5, nota: 'a b&c', vacio: null });
    assert.equal(body.method, 'GET');
    assert.equal(body.path, '/orbia/api/echo.php');
    assert.deepEqual(Object.keys(body.query).sort(), ['nota', 'usuario_id']);
    assert.equal(body.query.nota, 'a b&c');
    const plain = await call('apiGet', 'echo.php', { action: 'list' });
    assert.deepEqual(plain.body.query, { action: 'list' });
  });

  it('the five POST styles label and encode their bodies as the server expects', async () => {
    const seen = await page.evaluate(async () => {
      const c = window.orbiaTest.api;
      const form = await c.apiPostMultipart(
        'echo.php',
        {
          version: '1.8.0',
          zip: new File(['PK-datos'], 'paquete.zip', { type: 'application/zip' }),
          omitido: undefined,
        },
        { query: { action: 'create' } }
      );
      const jsonTyped = await c.apiPostJson('echo.php', { username: 'ana', password: 'ñ"x' });
      const jsonText = await c.apiPostJsonText('echo.php', { id: 3 });
      const encoded = await c.apiPostUrlEncoded('echo.php', { id: 9, estado: 'resuelto', respuesta: 'listo & hecho' });
      return [form.body, jsonTyped.body, jsonText.body, encoded.body];
    });
    const [form, jsonTyped, jsonText, encoded] = seen;
    assert.match(form.contentType, /^multipart\/form-data; boundary=/);
    assert.deepEqual(form.query, { action: 'create' });
    assert.match(form.body, /name="version"\r\n\r\n1\.8\.0\r\n/);
    assert.match(form.body, /name="zip"; filename="paquete\.zip"\r\nContent-Type: application\/zip\r\n\r\nPK-datos\r\n/);
    assert.doesNotMatch(form.body, /omitido/);

    assert.equal(jsonTyped.contentType, 'application/json');
    assert.deepEqual(JSON.parse(jsonTyped.body), { username: 'ana', password: 'ñ"x' });

    assert.equal(jsonText.contentType, 'text/plain;charset=UTF-8');
    assert.deepEqual(JSON.parse(jsonText.body), { id: 3 });

    assert.equal(encoded.contentType, 'application/x-www-form-urlencoded;charset=UTF-8');
    assert.deepEqual(Object.fromEntries(new URLSearchParams(encoded.body)), { id: '9', estado: 'resuelto', respuesta: 'listo & hecho' });
    for (const b of seen) assert.equal(b.method, 'POST');
  });

  it('sends the session token of the logged-in user, and nothing without one', async () => {
    const auth = async (user) => {
      await page.evaluate((u) => window.orbiaTest.setCurrentUser(u), user);
      const results = await Promise.all([
        call('apiGet', 'echo.php'),
        call('apiPostJsonText', 'echo.php', {}),
        call('apiPostMultipart', 'echo.php', {}),
      ]);
      return results.map((r) => r.body.authorization);
    };
    assert.deepEqual(await auth({ id: 1, username: 'ana', role: 'administrador', token: 'abc123' }), Array(3).fill('Bearer abc123'));
    assert.deepEqual(await auth({ id: 0, username: 'Admin de Emergencia', role: 'administrador' }), [null, null, null]);
    assert.deepEqual(await auth(null), [null, null, null]);
  });

  it('refuses a script name that is not a plain .php name', async () => {
    const refused = await page.evaluate(() =>
      ['../secret.php', 'login', 'a/b.php', 'login.php?x=1'].map((s) => {
        try {
          window.orbiaTest.api.apiUrl(s);
          return false;
        } catch {
          return true;
        }
      })
    );
    assert.deepEqual(refused, [true, true, true, true]);
  });

  it('addresses files from the site root and from the API base', async () => {
    const urls = await page.evaluate(() => {
      const c = window.orbiaTest.api;
      return [
        c.SITE_ROOT,
        c.siteFileUrl('uploads/promo.webp'),
        c.apiFileUrl('uploads/broadcast/a.png'),
        c.apiFileUrl('/uploads/b.png'),
        c.siteFileUrl('https://cdn.example.org/x.png'),
      ];
    });
    assert.deepEqual(urls, [
      `${api.origin}/orbia`,
      `${api.origin}/orbia/uploads/promo.webp`,
      `${api.origin}/orbia/api/uploads/broadcast/a.png`,
      `${api.origin}/orbia/api/uploads/b.png`,
      'https://cdn.example.org/x.png',
    ]);
  });
});
