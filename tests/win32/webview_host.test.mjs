// The Windows program's web-view layer, for real, under Wine: the program
// loads the stand-in WebView2Loader.dll placed beside it (Wine has no
// WebView2 runtime), which reports every call into WebView2 and plays the
// runtime's part. What is checked is what only the Windows host does: the
// scheme registration, the lock-down before the first navigation, page
// requests, bridge messages, navigations, new windows, downloads, keys, the
// view following the window, process failures and failed creations.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDesktop } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { bridgeToken, startWithStandIn } from './webview_standin.mjs';

const WINE_RUN = process.env.ORBIA_WINE_RUN;
const BUILD = process.env.ORBIA_WIN_BUILD_DIR || '';
const PROGRAM = path.join(BUILD, 'win32', 'orbia-rivevurerer.exe');
const LOADER = path.join(BUILD, 'webview2-standin', 'WebView2Loader.dll');
const DIST = path.join(BUILD, 'web', 'dist');
const APP = 'orbia://app/index.html';
const KIND = { browser: 0, renderer: 1, unresponsive: 2, frame: 3, utility: 4, gpu: 6 };

let desktop;
let prefix;
let env;
let runs = 0;

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const navigated = (e) => e.t === 'call' && e.what === 'ICoreWebView2::Navigate';

function start(config = {}) {
  runs += 1;
  return startWithStandIn({
    wineRun: WINE_RUN,
    env,
    program: PROGRAM,
    loader: LOADER,
    config,
    folder: path.join(prefix, 'drive_c', `orbia-${runs}`),
  });
}

// The web-view setting writes the program made, by name.
function settingsWritten(run, before) {
  const out = {};
  for (const e of run.events.slice(0, before)) {
    const m = e.t === 'call' && e.what.match(/^ICoreWebView2Settings\d*::put_(\w+)$/);
    if (m) out[m[1]] = e.value;
  }
  return out;
}

describe('the Windows web-view layer against the stand-in loader', { timeout: 900000 }, () => {
  before(async () => {
    desktop = await startDesktop({ compositor: false });
    prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-wine-view-'));
    env = { ...process.env, ...desktop.env, WINEPREFIX: prefix };
    await new Promise((resolve, reject) =>
      execFile(WINE_RUN, ['cmd', '/c', 'echo', 'ready'], { env, timeout: 300000 }, (err) => (err ? reject(err) : resolve()))
    );
  });

  after(async () => {
    await new Promise((r) => execFile('wineserver', ['-k'], { env }, () => r()));
    await desktop?.stop();
    if (prefix) fs.rmSync(prefix, { recursive: true, force: true });
  });

  describe('a normal start', () => {
    let run;
    let firstNavigation;
    before(async () => {
      run = await start();
      await run.until(navigated, { timeoutMs: 120000, what: 'the first navigation' });
      firstNavigation = run.index(navigated);
    });
    after(async () => {
      await run?.stop();
    });

    test('the orbia scheme is secure, has an authority and is reachable from its own origin only', () => {
      const [created] = run.calls('CreateCoreWebView2EnvironmentWithOptions');
      assert.deepEqual(created.schemes, [{ name: 'orbia', secure: true, authority: true, allowedOrigins: ['orbia://app'] }]);
      assert.match(created.dataFolder, /\\AppData\\Local\\com\.talvex\.orbia\\WebView2$/);
      // A server on a private address answers without Local Network Access prompts.
      assert.match(created.arguments, /^--disable-features=(\S+,)?LocalNetworkAccessChecks(,|$)/);
      assert.match(created.arguments, /PrivateNetworkAccessRespectPreflightResults/);
    });

    test('the lock-down, the transparent background and the bridge script all come before the first navigation', () => {
      assert.deepEqual(run.events[firstNavigation].uri, APP);
      assert.equal(run.calls('ICoreWebView2::Navigate').length, 1);
      const settings = settingsWritten(run, firstNavigation);
      for (const name of [
        'AreDevToolsEnabled',
        'AreDefaultContextMenusEnabled',
        'AreBrowserAcceleratorKeysEnabled',
        'IsPasswordAutosaveEnabled',
        'IsGeneralAutofillEnabled',
        'IsSwipeNavigationEnabled',
        'IsStatusBarEnabled',
        'IsZoomControlEnabled',
        'IsPinchZoomEnabled',
        'AreHostObjectsAllowed',
      ]) {
        assert.equal(settings[name], 0, `${name} is off`);
      }
      // The page asks its staff to confirm with window.confirm().
      assert.equal(settings.AreDefaultScriptDialogsEnabled, undefined, 'script dialogs keep their default');
      const [controller] = run.calls('ICoreWebView2Environment::CreateCoreWebView2Controller');
      assert.equal(controller.defaultBackground, '00000000', 'transparent before the view exists');
      const background = run.index((e) => e.what === 'ICoreWebView2Controller2::put_DefaultBackgroundColor');
      assert.ok(background >= 0 && background < firstNavigation);
      assert.deepEqual(run.events[background].argb, [0, 0, 0, 0]);
      const script = run.index((e) => e.what === 'ICoreWebView2::AddScriptToExecuteOnDocumentCreated');
      assert.ok(script >= 0 && script < firstNavigation, 'the bridge script is added first');
      assert.match(run.events[script].script, /chrome\.webview/);
      for (const handler of [
        'add_WebResourceRequested',
        'add_WebMessageReceived',
        'add_NavigationStarting',
        'add_NewWindowRequested',
        'add_ProcessFailed',
        'add_AcceleratorKeyPressed',
      ]) {
        const at = run.index((e) => e.what === handler);
        assert.ok(at >= 0 && at < firstNavigation, `${handler} before the navigation`);
      }
      assert.deepEqual(
        run.calls('ICoreWebView2::AddWebResourceRequestedFilter').map((e) => e.uri),
        ['orbia://app/*']
      );
      assert.deepEqual(
        run.events.filter((e) => e.t === 'unhandled'),
        [],
        'no call the stand-in lacks'
      );
    });

    test('page requests are answered from the embedded table with their status and type', async () => {
      const chunk = fs.readdirSync(path.join(DIST, 'chunks'))[0];
      const cases = [
        { uri: APP, status: 200, type: 'text/html', file: 'index.html' },
        { uri: 'orbia://app/renderer.js?v=1', status: 200, type: 'text/javascript', file: 'renderer.js' },
        { uri: `orbia://app/chunks/${chunk}`, status: 200, type: 'text/javascript', file: `chunks/${chunk}` },
        { uri: 'orbia://app/assets/logo-orbia.png', status: 200, type: 'image/png', file: 'assets/logo-orbia.png' },
        { uri: 'orbia://app/no-such-file.js', status: 404 },
        { uri: APP, method: 'POST', status: 405 },
      ];
      for (const c of cases) {
        const answer = await run.command({ do: 'request', uri: c.uri, method: c.method ?? 'GET' });
        assert.equal(answer.answered, true, c.uri);
        assert.equal(answer.status, c.status, `${c.method ?? 'GET'} ${c.uri}`);
        if (c.type) assert.match(answer.headers, new RegExp(`^Content-Type: ${c.type.replace('/', '\\/')}`), c.uri);
        if (c.file) assert.equal(answer.bodySha256, sha256(path.join(DIST, c.file)), c.uri);
      }
      const foreign = await run.command({ do: 'request', uri: 'https://example.org/index.html' });
      assert.equal(foreign.filtered, false, "requests elsewhere are not the program's");
    });

    test('bridge calls are answered; a foreign origin, a wrong token or an unknown operation is refused', async () => {
      const token = bridgeToken(run);
      const cases = [
        {
          source: APP,
          body: { token, op: 'app.getVersion', params: {}, reply: 11 },
          answer: { orbiaHostReply: 11, value: process.env.ORBIA_VERSION },
        },
        { source: 'https://example.org/', body: { token, op: 'app.getVersion', params: {}, reply: 12 }, error: /./ },
        { source: APP, body: { token: 'not-the-token', op: 'app.getVersion', params: {}, reply: 13 }, error: /./ },
        { source: APP, body: { token, op: 'no.such', params: {}, reply: 14 }, error: /no\.such not found/ },
        {
          source: APP,
          body: { token, op: 'invoke', params: { command: 'no_such_command', args: {} }, reply: 15 },
          error: /command no_such_command not found/,
        },
      ];
      for (const c of cases) {
        const from = run.events.length;
        await run.command({ do: 'message', source: c.source, text: JSON.stringify(c.body) });
        const posted = await run.until(
          (e, i) => i >= from && e.what === 'ICoreWebView2::PostWebMessageAsJson' && JSON.parse(e.json).orbiaHostReply === c.body.reply,
          { what: `the answer to ${c.body.reply}` }
        );
        const answer = JSON.parse(posted.json);
        if (c.answer) assert.deepEqual(answer, c.answer);
        else assert.match(answer.error, c.error, JSON.stringify(c.body));
      }
    });

    test('the top document never leaves the app; new windows never open a view', async () => {
      for (const uri of ['https://example.org/', 'file:///C:/windows/win.ini', 'orbia://other/index.html']) {
        const answer = await run.command({ do: 'navigate', uri });
        assert.equal(answer.cancelled, true, uri);
      }
      assert.equal((await run.command({ do: 'navigate', uri: 'orbia://app/index.html#promo' })).cancelled, false);
      assert.equal((await run.command({ do: 'state' })).view.source, 'orbia://app/index.html#promo');
      // Addresses that are not handed to the desktop's browser: dropped.
      for (const [uri, user] of [
        ['https://example.org/', false],
        ['javascript:alert(1)', true],
        ['file:///C:/windows/win.ini', true],
      ]) {
        const answer = await run.command({ do: 'newWindow', uri, user });
        assert.deepEqual([answer.handled, answer.newWindow], [true, false], uri);
      }
    });

    test('a download lands in the Downloads folder and never overwrites a file there', async () => {
      const name = `informe-${process.pid}-${Date.now()}.pdf`;
      const first = await run.command({ do: 'download', path: `C:\\somewhere\\else\\${name}` });
      assert.equal(first.cancel, false);
      assert.match(first.path, new RegExp(`^C:\\\\users\\\\[^\\\\]+\\\\Downloads\\\\${name.replace('.', '\\.')}$`));
      const user = first.path.split('\\')[2];
      const onDisk = path.join(prefix, 'drive_c', 'users', user, 'Downloads', name);
      fs.mkdirSync(path.dirname(onDisk), { recursive: true });
      fs.writeFileSync(onDisk, 'ya descargado');
      try {
        const second = await run.command({ do: 'download', path: `C:\\somewhere\\else\\${name}` });
        assert.equal(second.path, first.path.replace(/\.pdf$/, ' (2).pdf'));
      } finally {
        fs.rmSync(onDisk, { force: true });
      }
    });

    test('browser keys never reach the browser; editing and movement keys do', async () => {
      const cases = [
        [{ vk: 0x74 }, true, 'F5'],
        [{ vk: 0x52, ctrl: true }, true, 'Ctrl+R'],
        [{ vk: 0x52, ctrl: true, shift: true }, true, 'Ctrl+Shift+R'],
        [{ vk: 0x7b }, true, 'F12'],
        [{ vk: 0x49, ctrl: true, shift: true }, true, 'Ctrl+Shift+I'],
        [{ vk: 0x50, ctrl: true }, true, 'Ctrl+P'],
        [{ vk: 0x46, ctrl: true }, true, 'Ctrl+F'],
        [{ vk: 0x55, ctrl: true }, true, 'Ctrl+U'],
        [{ vk: 0x53, ctrl: true }, true, 'Ctrl+S'],
        [{ vk: 0x25, alt: true }, true, 'Alt+Left'],
        [{ vk: 0x1b, shift: true }, true, 'Shift+Esc'],
        [{ vk: 0x43, ctrl: true }, false, 'Ctrl+C'],
        [{ vk: 0x56, ctrl: true }, false, 'Ctrl+V'],
        [{ vk: 0x58, ctrl: true }, false, 'Ctrl+X'],
        [{ vk: 0x41, ctrl: true }, false, 'Ctrl+A'],
        [{ vk: 0x5a, ctrl: true }, false, 'Ctrl+Z'],
        [{ vk: 0x24 }, false, 'Home'],
        [{ vk: 0x25, ctrl: true, shift: true }, false, 'Ctrl+Shift+Left'],
        [{ vk: 0x1b }, false, 'Esc'],
        [{ vk: 0x73, alt: true }, false, "Alt+F4 (the window's close request)"],
      ];
      for (const [key, blocked, name] of cases) {
        const answer = await run.command({ do: 'key', ...key });
        assert.equal(answer.handled, blocked, name);
      }
    });

    test("the view follows the window's client area", async () => {
      for (const [width, height] of [
        [400, 700],
        [360, 620],
      ]) {
        const from = run.events.length;
        const resized = await run.command({ do: 'resize', width, height });
        const bounds = run.after(from, (e) => e.what === 'ICoreWebView2Controller::put_Bounds').at(-1);
        assert.ok(bounds, `bounds after resizing to ${width} × ${height}`);
        assert.deepEqual(bounds.bounds, resized.client);
        assert.deepEqual(resized.client, [0, 0, width, height]);
      }
    });

    test('a failed process gets what it needs: a new browser, a new view, or nothing', async () => {
      const cases = [
        { kind: KIND.gpu, repair: 'none', log: /GPU process exited.*the page stays/ },
        { kind: KIND.renderer, repair: 'view', log: /page renderer exited.*a new view in (\d+) ms/ },
        { kind: KIND.utility, repair: 'none', log: /utility process exited.*the page stays/ },
        { kind: KIND.unresponsive, repair: 'view', log: /page renderer unresponsive.*a new view in (\d+) ms/ },
        { kind: KIND.frame, repair: 'view', log: /frame renderer exited.*a new view in (\d+) ms/ },
        { kind: KIND.browser, repair: 'browser', log: /browser process exited.*a new browser process in (\d+) ms/ },
      ];
      let first = true;
      for (const c of cases) {
        const from = run.events.length;
        const logged = run.stderr.length;
        const done = await run.command({ do: 'processFailed', kind: c.kind, reason: 1, exitCode: 9 });
        assert.equal(done.windowAliveAfter, true);
        const line = await waitUntil(
          () =>
            run.stderr
              .slice(logged)
              .split('\n')
              .find((l) => c.log.test(l)),
          { timeoutMs: 10000, what: `the log line for kind ${c.kind}` }
        );
        if (c.repair === 'none') continue;
        if (first) assert.ok(Number(line.match(c.log)[1]) <= 1000, `the first restart is within a second: ${line}`);
        first = false;
        const environments = () => run.after(from, (e) => e.what === 'CreateCoreWebView2EnvironmentWithOptions');
        await run.until((e, i) => i >= from && navigated(e), { timeoutMs: 60000, what: `a new page after kind ${c.kind}` });
        const closed = run.after(from, (e) => e.what === 'ICoreWebView2Controller::Close');
        assert.equal(closed.length, 1, 'the old view is closed');
        assert.equal(run.after(from, (e) => e.what === 'ICoreWebView2Environment::CreateCoreWebView2Controller').length, 1);
        assert.equal(environments().length, c.repair === 'browser' ? 1 : 0, `kind ${c.kind}`);
        assert.deepEqual(
          run.after(from, (e) => e.dead),
          run.after(from, (e) => e.dead && e.what.endsWith('::Close')),
          'nothing of the dead browser is used but to close it'
        );
        const state = await run.command({ do: 'state' });
        assert.equal(state.view.source, APP);
        assert.equal(state.view.visible, true);
      }
      // The helper-process failures replaced nothing.
      assert.equal(run.calls('ICoreWebView2Environment::CreateCoreWebView2Controller').length, 5);
    });

    test("the page's close window is run from the message loop, not inside the web view's callback", async () => {
      const token = bridgeToken(run);
      const done = await run.command({
        do: 'message',
        source: APP,
        text: JSON.stringify({ token, op: 'window.close', params: {}, reply: 99 }),
      });
      assert.equal(done.windowAliveAfter, true, 'the window outlives the callback');
      const end = await run.ended;
      assert.equal(end.code, 0);
      assert.match(run.stderr, /the main window is closed; ending/);
      assert.deepEqual(
        run.events.filter((e) => e.t === 'unhandled'),
        [],
        'no call the stand-in lacks, all run long'
      );
    });
  });

  describe('a view that cannot be created', () => {
    const cases = [
      {
        name: 'the environment fails twice',
        config: { failEnvironment: 2, hr: 0x80004005 },
        logs: [
          /cannot create the WebView2 environment: error 0x80004005; trying again in 1 s \(attempt 2 of 6\)/,
          /cannot create the WebView2 environment: error 0x80004005; trying again in 2 s \(attempt 3 of 6\)/,
        ],
        environments: 3,
      },
      {
        name: 'the runtime is gone when the environment is asked for',
        config: { failEnvironmentCall: 1, hr: 0x80070002 },
        logs: [/cannot create the WebView2 environment: error 0x80070002; trying again in 1 s/],
        environments: 2,
      },
      {
        name: 'the view fails once',
        config: { failController: 1, hr: 0x8007000e },
        logs: [/cannot create the web view: error 0x8007000e; trying again in 1 s/],
        environments: 2,
      },
    ];
    for (const c of cases) {
      test(`${c.name}: logged, retried with a growing wait, then the page`, async () => {
        const run = await start(c.config);
        try {
          await run.until(navigated, { timeoutMs: 120000, what: 'the page after the retries' });
          for (const log of c.logs) assert.match(run.stderr, log);
          assert.equal(run.calls('CreateCoreWebView2EnvironmentWithOptions').length, c.environments);
          assert.equal(run.calls('ICoreWebView2::Navigate').length, 1);
        } finally {
          await run.stop();
        }
      });
    }

    test('once the attempts are used up the window says so in Spanish, and a click starts again', async () => {
      const run = await start({ failEnvironment: 6, hr: 0x80004005 });
      try {
        await waitUntil(() => /no attempt left; a click on the window starts again/.test(run.stderr), {
          timeoutMs: 120000,
          what: 'the attempts used up',
        });
        assert.equal(run.calls('CreateCoreWebView2EnvironmentWithOptions').length, 6);
        assert.deepEqual(run.calls('ICoreWebView2::Navigate'), []);
        // The message is painted on the card: text, not a blank rectangle.
        const picture = path.join(prefix, 'notice.bmp');
        const shown = await run.command({ do: 'capture', path: `Z:${picture.replaceAll('/', '\\')}` });
        assert.ok(shown.colours >= 8, `the notice's text is painted (${shown.colours} colours)`);
        if (process.env.ORBIA_KEEP_CAPTURE) fs.copyFileSync(picture, process.env.ORBIA_KEEP_CAPTURE);
        await run.command({ do: 'click', x: 160, y: 290 });
        await run.until(navigated, { timeoutMs: 60000, what: 'the page after the click' });
        assert.match(run.stderr, /starting the web view again at the user's request/);
        const blank = await run.command({ do: 'capture' });
        assert.ok(blank.colours < shown.colours, 'the notice is gone with the page');
      } finally {
        await run.stop();
      }
    });
  });
});
