// The real host keeps its own page: other documents never replace it, links
// that open windows go to the desktop's browser only when clicked, saved
// files land in the downloads folder, a right click opens no browser menu,
// and a dead renderer is replaced.
// (A clicked link with a target cannot be produced under WebDriver here; the
// rule for it is covered by the unit tests.)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost, makeHome, visibleWindows } from '../lib/host.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('the host keeps its page', () => {
  let desktop;
  let host;
  let site;
  const requests = [];
  let opened;

  before(async () => {
    site = http.createServer((req, res) => {
      requests.push(req.url);
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>otra</title><p>otra página</p>');
    });
    await new Promise((r) => site.listen(0, '127.0.0.1', r));

    // The desktop's browser, as far as this home is concerned: a handler for
    // web addresses that writes down what it was given.
    const home = makeHome();
    opened = path.join(home, 'opened.txt');
    const apps = path.join(home, '.local/share/applications');
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(
      path.join(apps, 'orbia-test-browser.desktop'),
      [
        '[Desktop Entry]',
        'Type=Application',
        'Name=Test browser',
        'NoDisplay=true',
        // "%%": a desktop file's Exec line reads "%s" as a field code of its own.
        `Exec=sh -c 'printf "%%s\\n" "$1" >> ${opened}' browser %u`,
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
        '',
      ].join('\n')
    );
    fs.writeFileSync(
      path.join(home, '.config/mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=orbia-test-browser.desktop\n' + 'x-scheme-handler/https=orbia-test-browser.desktop\n'
    );
    fs.writeFileSync(path.join(home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Descargas"\n');

    desktop = await startDesktop();
    host = await launchHost(desktop, { home });
    // Whatever the first start asks stays out of the way of the clicks below.
    await host.evaluate(() => {
      window.__kept = 'sí';
    });
  });

  after(async () => {
    await host?.stop();
    await desktop?.stop();
    site?.close();
  });

  const base = () => `http://127.0.0.1:${site.address().port}`;
  const openedLines = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

  test('a document of another origin, or one that cannot load, never replaces the page', async () => {
    await host.evaluate((url) => {
      setTimeout(() => {
        location.href = url;
      }, 0);
    }, `${base()}/otra.html`);
    await waitUntil(() => requests.includes('/otra.html'), { timeoutMs: 30000, what: 'the request' });
    await host.evaluate((url) => {
      setTimeout(() => {
        location.href = url;
      }, 0);
    }, 'http://127.0.0.1:9/');
    await sleep(1500);
    const state = await host.evaluate(() => ({ href: location.href, kept: window.__kept, bridge: !!window.orbiaHost }));
    assert.deepEqual(state, { href: 'orbia://app/index.html', kept: 'sí', bridge: true });
  });

  test('a script alone opens no window and sends nobody to the browser', async () => {
    const result = await host.evaluate((url) => String(window.open(`${url}/sin-clic`, '_blank')), base());
    assert.equal(result, 'null');
    await sleep(1000);
    assert.deepEqual(openedLines(), []);
    assert.ok(!requests.includes('/sin-clic'), requests.join(' '));
    assert.deepEqual(await visibleWindows(desktop, host.pid), [host.windowId]);
  });

  test('a saved file lands in the downloads folder and never overwrites one', async () => {
    const save = (text) =>
      host.evaluate((t) => {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob([t], { type: 'text/plain' }));
        a.download = 'informe.txt';
        document.body.appendChild(a);
        a.click();
        a.remove();
      }, text);
    const folder = path.join(host.home, 'Descargas');
    const file = (name) => path.join(folder, name);
    await save('primero');
    await waitUntil(() => fs.existsSync(file('informe.txt')) && fs.readFileSync(file('informe.txt'), 'utf8') === 'primero', {
      timeoutMs: 30000,
      what: 'the first file',
    });
    await save('segundo');
    await waitUntil(() => fs.existsSync(file('informe (2).txt')) && fs.readFileSync(file('informe (2).txt'), 'utf8') === 'segundo', {
      timeoutMs: 30000,
      what: 'the second file',
    });
    assert.equal(fs.readFileSync(file('informe.txt'), 'utf8'), 'primero');
    assert.equal(await host.evaluate(() => location.href), 'orbia://app/index.html');
  });

  test('a right click opens no browser menu (reload, open in a new window), the page still gets the event', async () => {
    await host.evaluate(() => {
      window.__contextMenus = 0;
      document.addEventListener('contextmenu', () => {
        window.__contextMenus += 1;
      });
    });
    const windows = await visibleWindows(desktop, host.pid);
    await x11(desktop, 'xdotool', ['mousemove', '--window', host.windowId, '165', '300', 'click', '3']);
    // The page prevents the browser menu itself (frame/browserMenu.js), so
    // WebKit may never ask the host; either way the event reached the page
    // and no menu followed it (host_lockdown.test.mjs watches every mapped
    // window, menus included, for a while after each such event).
    await waitUntil(() => host.evaluate(() => window.__contextMenus === 1), { timeoutMs: 10000, what: "the page's own handler" });
    assert.deepEqual(await visibleWindows(desktop, host.pid), windows, 'no menu window was mapped');
  });

  test('a renderer that dies is replaced and the page starts again', async () => {
    const renderers = execFileSync('pgrep', ['-P', String(host.pid), '-f', 'WebKitWebProcess'], { encoding: 'utf8' })
      .split(/\s+/)
      .filter(Boolean);
    assert.ok(renderers.length >= 1, 'a renderer process');
    for (const pid of renderers) process.kill(Number(pid), 'SIGKILL');
    // The automation session ends with the renderer; a new one talks to
    // whatever the view shows now. A new renderer and the whole page start
    // again: generous on a loaded machine.
    let renewed = false;
    const fresh = await waitUntil(
      async () => {
        try {
          if (!renewed) {
            await host.webdriver.request('DELETE', `/session/${host.session}`).catch(() => {});
            host.session = (await host.webdriver.request('POST', '/session', { capabilities: { alwaysMatch: {} } })).sessionId;
            renewed = true;
          }
          return await host.evaluate(() =>
            document.readyState === 'complete' && window.orbiaHost && window.__kept === undefined ? location.href : null
          );
        } catch {
          // A session opened while the old renderer was still going ends with it: open another.
          renewed = false;
          return null;
        }
      },
      { timeoutMs: 60000, intervalMs: 500, what: 'the page to start again' }
    );
    assert.equal(fresh, 'orbia://app/index.html');
    assert.match(host.log(), /renderer died; reloading/);
  });
});
