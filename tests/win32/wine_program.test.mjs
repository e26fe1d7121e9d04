// The Windows program and its installer, for real, in a fresh Wine prefix on
// a private X display. Wine has no WebView2 runtime, so the program shows its
// "runtime missing" message: that path, single instance, installation,
// update run and uninstallation are what is checked here.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDesktop } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';

const WINE_RUN = process.env.ORBIA_WINE_RUN;
const HELPER = process.env.ORBIA_DIALOG_HELPER;
const SETUP = process.env.ORBIA_SETUP;
const BUILT_PROGRAM = path.join(process.env.ORBIA_WIN_BUILD_DIR || '', 'win32', 'orbia-rivevurerer.exe');
const PRODUCT = 'ORBIA Rivevurerer';
const EXIT_NO_RUNTIME = 3;

let desktop;
let prefix;
let env;
let localAppData;
let installDir;
let logFile;

// Runs a Windows program to its end; answers its exit code and output.
function wine(args, { timeoutMs = 120000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(WINE_RUN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => {
      stdout += d;
    });
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// Starts a Windows program; answers a promise of its end.
const startWine = (args) => wine(args);

function readLog() {
  return fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '';
}

// Answers the program's message box: its text.
async function answerMessageBox() {
  const r = await wine([HELPER, PRODUCT, '60000']);
  assert.equal(r.code, 0, 'a message box titled with the product appeared');
  return r.stdout;
}

function regQuery(key, value) {
  return new Promise((resolve) => {
    execFile(WINE_RUN, ['reg', 'query', key, '/v', value], { env }, (err, stdout) => {
      resolve(err ? null : stdout);
    });
  });
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

describe('Windows program and installer under Wine', { timeout: 600000 }, () => {
  before(async () => {
    desktop = await startDesktop({ compositor: false });
    prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-wine-'));
    env = { ...process.env, ...desktop.env, WINEPREFIX: prefix };
    // Creating the prefix takes a while; once for the whole suite.
    const boot = await wine(['cmd', '/c', 'echo', 'ready'], { timeoutMs: 300000 });
    assert.equal(boot.code, 0, boot.stderr);
    const user = fs.readdirSync(path.join(prefix, 'drive_c', 'users')).find((u) => u !== 'Public');
    localAppData = path.join(prefix, 'drive_c', 'users', user, 'AppData', 'Local');
    installDir = path.join(localAppData, 'Programs', PRODUCT);
    logFile = path.join(localAppData, 'com.talvex.orbia', 'host.log');
  });

  after(async () => {
    await new Promise((r) => execFile('wineserver', ['-k'], { env }, () => r()));
    await desktop?.stop();
    if (prefix) fs.rmSync(prefix, { recursive: true, force: true });
  });

  test('the program carries its version record and its six-image icon group', async () => {
    const r = await wine([HELPER, '--resources', BUILT_PROGRAM]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout.replace(/\r/g, ''), `ProductVersion=${process.env.ORBIA_VERSION}.0\nFileDescription=${PRODUCT}\nicons=6\n`);
  });

  test('the installer installs silently: program, loader, uninstall.exe, Run value, menu entry', async () => {
    const r = await wine([SETUP, '/S']);
    assert.equal(r.code, 0, r.stderr);
    for (const file of ['orbia-rivevurerer.exe', 'WebView2Loader.dll', 'uninstall.exe']) {
      assert.ok(fs.existsSync(path.join(installDir, file)), `${file} installed`);
    }
    assert.equal(sha256(path.join(installDir, 'orbia-rivevurerer.exe')), sha256(BUILT_PROGRAM));
    const run = await regQuery('HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', PRODUCT);
    assert.match(run ?? '', /REG_SZ\s+C:\\users\\[^\\]+\\AppData\\Local\\Programs\\ORBIA Rivevurerer\\orbia-rivevurerer\.exe \r?$/m);
    const menu = path.join(
      prefix,
      'drive_c',
      'users',
      path.basename(path.dirname(path.dirname(localAppData))),
      'AppData',
      'Roaming',
      'Microsoft',
      'Windows',
      'Start Menu',
      'Programs',
      `${PRODUCT}.lnk`
    );
    assert.ok(fs.existsSync(menu), 'Start-menu entry');
  });

  test('without a WebView2 runtime: a clear message, a second start activates the first, then exit code 3', async () => {
    const program = path.join(installDir, 'orbia-rivevurerer.exe');
    fs.rmSync(logFile, { force: true });
    const first = startWine([program]);
    await waitUntil(() => /WebView2 runtime missing/.test(readLog()), { timeoutMs: 60000, what: 'the log line' });

    const second = await wine([program, '--segunda']);
    assert.equal(second.code, 0, 'a second start ends with code 0');
    await waitUntil(() => /activation line received/.test(readLog()), { timeoutMs: 10000, what: 'activation' });
    // The start the user made hands the foreground on before the line (the
    // process itself when the system's table names it; Wine's does not).
    const log = readLog();
    const allowed = log.search(/second start: (process \d+|any process) may come to the front/);
    assert.ok(allowed >= 0 && allowed < log.indexOf('activation line received'), log);
    assert.doesNotMatch(readLog(), /\[--segunda\]/, 'the second start never got past the port');

    const text = await answerMessageBox();
    assert.match(text, /necesita Microsoft Edge WebView2 Runtime/);
    const end = await first;
    assert.equal(end.code, EXIT_NO_RUNTIME, `exit code ${end.code} signal ${end.signal}`);
  });

  test('an update run replaces the running program once it ends and restarts it with its arguments', async () => {
    const program = path.join(installDir, 'orbia-rivevurerer.exe');
    // Mark the installed copy as an older build (extra bytes after the image).
    fs.appendFileSync(program, Buffer.from('older build'));
    assert.notEqual(sha256(program), sha256(BUILT_PROGRAM));
    fs.rmSync(logFile, { force: true });
    const running = startWine([program]);
    await waitUntil(() => /WebView2 runtime missing/.test(readLog()), { timeoutMs: 60000, what: 'the old copy' });

    let updateEnded = false;
    const update = startWine([SETUP, '/P', '/R', '/NS', '/UPDATE', '/ARGS', '--modo', 'dos palabras']);
    update.then(() => {
      updateEnded = true;
    });
    // The installer waits for the running copy: it is still at work, the old
    // program still in place, until that copy ends.
    await new Promise((r) => setTimeout(r, 5000));
    assert.equal(updateEnded, false, 'the installer waits for the running program');
    assert.notEqual(sha256(program), sha256(BUILT_PROGRAM));
    await answerMessageBox();
    assert.equal((await running).code, EXIT_NO_RUNTIME);
    assert.equal((await update).code, 0, 'installer finished');

    assert.equal(sha256(program), sha256(BUILT_PROGRAM), 'the program was replaced');
    await waitUntil(() => /started \(process \d+\), arguments: \[--modo\] \[dos palabras\]/.test(readLog()), {
      timeoutMs: 60000,
      what: 'the restarted program',
    });
    await answerMessageBox();
  });

  test('a normal installation waits for a running copy, then replaces it', async () => {
    const program = path.join(installDir, 'orbia-rivevurerer.exe');
    fs.appendFileSync(program, Buffer.from('older build'));
    fs.rmSync(logFile, { force: true });
    const running = startWine([program]);
    await waitUntil(() => /WebView2 runtime missing/.test(readLog()), { timeoutMs: 60000, what: 'the old copy' });
    const install = startWine([SETUP, '/S']);
    // While the copy runs its file stays as it was; once it ends the
    // installer (still waiting) replaces it.
    assert.notEqual(sha256(program), sha256(BUILT_PROGRAM));
    await answerMessageBox();
    assert.equal((await running).code, EXIT_NO_RUNTIME);
    assert.equal((await install).code, 0, 'installer finished');
    assert.equal(sha256(program), sha256(BUILT_PROGRAM), 'the program was replaced');
  });

  test('an installation with a window says that the WebView2 runtime is missing, and goes on', async () => {
    const child = spawn(WINE_RUN, [SETUP], { env, stdio: 'ignore' });
    const ended = new Promise((r) => child.on('exit', r));
    try {
      const r = await wine([HELPER, `Instalación de ${PRODUCT}`, '60000']);
      assert.equal(r.code, 0, 'the installer told about the runtime');
      assert.match(r.stdout, /no tiene Microsoft Edge WebView2 Runtime/);
      assert.match(r.stdout, /La instalación continúa/);
      assert.match(r.stdout, /https:\/\/go\.microsoft\.com\/fwlink\/p\/\?LinkId=2124703/);
    } finally {
      // The wizard waits at its first page: nothing was installed by it.
      child.kill('SIGKILL');
      await ended;
    }
  });

  test('the uninstaller removes everything silently', async () => {
    const r = await wine([path.join(installDir, 'uninstall.exe'), '/S']);
    assert.equal(r.code, 0);
    // NSIS's uninstaller runs from a temporary copy: wait for its work.
    await waitUntil(() => !fs.existsSync(installDir), { timeoutMs: 60000, what: 'the folder removed' });
    assert.equal(await regQuery('HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', PRODUCT), null);
    // The data folder (the web view's profile with the staff's credentials,
    // the log) goes too.
    await waitUntil(() => !fs.existsSync(path.join(localAppData, 'com.talvex.orbia')), {
      timeoutMs: 60000,
      what: 'the data folder removed',
    });
    assert.equal(await regQuery('HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.talvex.orbia', 'DisplayName'), null);
  });
});
