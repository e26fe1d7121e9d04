// Only the app's own top-level document can use the bridge. A frame from
// another loopback origin inside the page, and a foreign document loaded at
// the top, can neither call an operation or command nor receive host events.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost } from '../lib/host.mjs';
import { VERSION } from '../lib/deps.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What a hostile embedded page tries. It reports to its parent.
const FRAME_PAGE = `<!doctype html><meta charset="utf-8"><title>foreign</title>
<script>
  window.__heard = [];
  window.__orbiaHostDispatch = (event) => window.__heard.push(event);
  const results = { bridge: typeof window.orbiaHost };
  try { results.parentBridge = typeof parent.orbiaHost; } catch (e) { results.parentBridge = 'blocked'; }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orbiaHost;
  results.channel = typeof channel;
  const attempt = async (message) => {
    try { return 'resolved:' + JSON.stringify(await channel.postMessage(message)); }
    catch (e) { return 'rejected:' + (e && e.message); }
  };
  (async () => {
    if (channel) {
      results.command = await attempt(JSON.stringify({ op: 'invoke', params: { command: 'no_such_command' } }));
      results.guessedToken = await attempt(JSON.stringify({ token: '0'.repeat(64), op: 'app.getVersion', params: {} }));
      results.exit = await attempt(JSON.stringify({ op: 'process.exit', params: { code: 9 } }));
      results.close = await attempt(JSON.stringify({ op: 'window.close', params: {} }));
      results.notText = await attempt({ op: 'app.getVersion' });
    }
    parent.postMessage({ type: 'frame-results', results }, '*');
  })();
</script>`;

const TOP_PAGE = `<!doctype html><meta charset="utf-8"><title>foreign top</title><p>foreign</p>`;

async function startForeignSite() {
  const server = http.createServer((req, res) => {
    const page = req.url.startsWith('/frame') ? FRAME_PAGE : TOP_PAGE;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

const REFUSED = 'rejected:bridge call refused';

describe('the bridge answers the app document only', () => {
  let desktop;
  let host;
  let site;

  before(async () => {
    desktop = await startDesktop({ compositor: false });
    site = await startForeignSite();
    host = await launchHost(desktop);
  });

  after(async () => {
    await host?.stop();
    site?.close();
    await desktop?.stop();
  });

  test('a frame from another origin cannot call operations or commands', async () => {
    const results = await host.evaluate(
      (src) =>
        new Promise((resolve) => {
          window.addEventListener('message', (e) => {
            if (e.data && e.data.type === 'frame-results') resolve(e.data.results);
          });
          window.__topEvents = [];
          window.orbiaHost.listen('show-exit-modal', () => window.__topEvents.push('show-exit-modal'));
          const frame = document.createElement('iframe');
          frame.id = 'foreign-frame';
          frame.src = src;
          document.body.appendChild(frame);
        }),
      `${site.origin}/frame.html`
    );

    assert.equal(results.bridge, 'undefined');
    assert.equal(results.parentBridge, 'blocked');
    // The message channel itself is visible in every frame; what it carries
    // without the top document's token is refused before anything runs.
    assert.equal(results.channel, 'object');
    assert.deepEqual(
      { command: results.command, guessedToken: results.guessedToken, exit: results.exit, close: results.close },
      { command: REFUSED, guessedToken: REFUSED, exit: REFUSED, close: REFUSED }
    );
    assert.match(results.notText, /^rejected:/);
    await sleep(300);
    assert.equal(host.child.exitCode, null, 'the program still runs');
    assert.equal(await host.evaluate(() => window.orbiaHost.app.getVersion()), VERSION);
  });

  test('host events reach the top document and never the frame', async () => {
    await x11(desktop, 'wmctrl', ['-i', '-c', host.windowId]);
    await waitUntil(() => host.evaluate(() => window.__topEvents.length === 1), { what: 'show-exit-modal at the top' });
    await sleep(300);
    await host.switchToFrame('#foreign-frame');
    try {
      assert.deepEqual(await host.evaluate(() => window.__heard), []);
    } finally {
      await host.switchToTop();
    }
  });

  test('an app document loaded inside the foreign frame gets no bridge either', async () => {
    await host.switchToFrame('#foreign-frame');
    try {
      await host.evaluate(() => {
        location.href = 'orbia://app/index.html';
      });
      await waitUntil(
        async () => {
          try {
            // The page itself stops loading inside a frame, so no load event.
            return await host.evaluate(() => location.href === 'orbia://app/index.html');
          } catch {
            return false; // between documents
          }
        },
        { what: 'the app document inside the frame' }
      );
      assert.equal(await host.evaluate(() => typeof window.orbiaHost), 'undefined');
      assert.equal(await host.evaluate(() => typeof window.__orbiaHostDispatch), 'undefined');
    } finally {
      await host.switchToTop();
    }
    assert.equal(await host.evaluate(() => window.orbiaHost.app.getVersion()), VERSION);
  });

  test('a foreign document never reaches the top; a non-app one there gets no bridge, and the app document gets it back', async () => {
    // The view refuses to let another origin's document replace the page.
    await host.webdriver.request('POST', `/session/${host.session}/url`, { url: `${site.origin}/top.html` }).catch(() => {});
    assert.equal(await host.evaluate(() => location.href), 'orbia://app/index.html');

    // A blank document is the one non-app document that can still be at the
    // top (nothing is loaded for it); the bridge must not be there either.
    await host.webdriver.request('POST', `/session/${host.session}/url`, { url: 'about:blank' });
    assert.equal(await host.evaluate(() => location.href), 'about:blank');
    const seen = await host.evaluate(async () => {
      const channel = window.webkit?.messageHandlers?.orbiaHost;
      let call = 'no channel';
      if (channel) {
        try {
          call = 'resolved:' + JSON.stringify(await channel.postMessage(JSON.stringify({ op: 'app.getVersion' })));
        } catch (e) {
          call = 'rejected:' + e.message;
        }
      }
      return { bridge: typeof window.orbiaHost, call };
    });
    assert.deepEqual(seen, { bridge: 'undefined', call: REFUSED });

    await host.webdriver.request('POST', `/session/${host.session}/url`, { url: 'orbia://app/index.html' });
    await waitUntil(() => host.evaluate(() => !!window.orbiaHost), { what: 'the bridge again' });
    assert.equal(await host.evaluate(() => window.orbiaHost.app.getVersion()), VERSION);
  });
});
