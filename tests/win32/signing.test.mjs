// Authenticode signing as the build does it when given a certificate: the
// program, the uninstaller and the setup program signed with a throw-away
// self-signed certificate made here, every signature checked with
// osslsigncode, the uninstaller as the installer writes it under Wine.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

const run = promisify(execFile);
const ROOT = process.cwd();
const BUILD = process.env.ORBIA_WIN_BUILD_DIR;
const WINE_RUN = process.env.ORBIA_WINE_RUN;
const SIGN = path.join(ROOT, 'scripts', 'sign-windows.sh');
const NSI = path.join(ROOT, 'src', 'win32', 'installer', 'orbia.nsi');

let dir;
let password;

// osslsigncode's check against the test certificate: its exit code and text.
async function verify(file) {
  try {
    const { stdout } = await run('osslsigncode', ['verify', '-CAfile', path.join(dir, 'cert.pem'), '-in', file]);
    return { ok: true, text: stdout };
  } catch (err) {
    return { ok: false, text: `${err.stdout ?? ''}${err.stderr ?? ''}` };
  }
}

const sign = (file, env = { ORBIA_SIGN_PASSWORD: password }) =>
  run(SIGN, [path.join(dir, 'cert.pfx'), file], { env: { ...process.env, ...env } });

function wine(args, env) {
  return new Promise((resolve) => {
    const child = spawn(WINE_RUN, args, { env, stdio: 'ignore' });
    const timer = setTimeout(() => child.kill('SIGKILL'), 300000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

describe('Authenticode signing', { timeout: 600000 }, () => {
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-sign-'));
    password = crypto.randomBytes(12).toString('hex');
    await run('openssl', [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-days',
      '2',
      '-subj',
      '/CN=ORBIA prueba de firma',
      '-addext',
      'extendedKeyUsage=codeSigning',
      '-keyout',
      path.join(dir, 'key.pem'),
      '-out',
      path.join(dir, 'cert.pem'),
    ]);
    await run('openssl', [
      'pkcs12',
      '-export',
      '-inkey',
      path.join(dir, 'key.pem'),
      '-in',
      path.join(dir, 'cert.pem'),
      '-out',
      path.join(dir, 'cert.pfx'),
      '-passout',
      `pass:${password}`,
    ]);
    fs.mkdirSync(path.join(dir, 'program'));
    for (const file of ['orbia-rivevurerer.exe', 'WebView2Loader.dll']) {
      fs.copyFileSync(path.join(BUILD, 'win32', file), path.join(dir, 'program', file));
    }
  });

  after(() => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('an unsigned build stays the default: the built program carries no signature', async () => {
    const r = await verify(path.join(BUILD, 'win32', 'orbia-rivevurerer.exe'));
    assert.equal(r.ok, false, r.text);
  });

  test('a wrong or missing password signs nothing and leaves the program as it was', async () => {
    const program = path.join(dir, 'program', 'orbia-rivevurerer.exe');
    const before = fs.readFileSync(program);
    await assert.rejects(sign(program, { ORBIA_SIGN_PASSWORD: 'otra' }));
    const env = { ...process.env };
    delete env.ORBIA_SIGN_PASSWORD;
    await assert.rejects(run(SIGN, [path.join(dir, 'cert.pfx'), program], { env }), /ORBIA_SIGN_PASSWORD/);
    assert.ok(before.equals(fs.readFileSync(program)), 'the file is unchanged');
    assert.equal(fs.readdirSync(path.join(dir, 'program')).length, 2, 'no temporary file is left');
  });

  test('the program, the setup program and the uninstaller it writes are signed', async () => {
    const program = path.join(dir, 'program', 'orbia-rivevurerer.exe');
    await sign(program);
    const signedProgram = await verify(program);
    assert.equal(signedProgram.ok, true, signedProgram.text);
    assert.match(signedProgram.text, /Signature verification: ok/);

    const setup = path.join(dir, 'setup.exe');
    await run(
      'makensis',
      [
        '-V2',
        `-DVERSION=${process.env.ORBIA_VERSION}`,
        `-DPROGRAM_DIR=${path.join(dir, 'program')}`,
        `-DOUTFILE=${setup}`,
        `-DSIGN_SCRIPT=${SIGN}`,
        `-DSIGN_PFX=${path.join(dir, 'cert.pfx')}`,
        NSI,
      ],
      { env: { ...process.env, ORBIA_SIGN_PASSWORD: password } }
    );
    const signedSetup = await verify(setup);
    assert.equal(signedSetup.ok, true, signedSetup.text);

    // The uninstaller exists only once the installer writes it.
    const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-sign-wine-'));
    try {
      const env = { ...process.env, WINEPREFIX: prefix };
      assert.equal(await wine([setup, '/S', '/D=C:\\orbia-firmado'], env), 0, 'silent installation');
      const uninstaller = path.join(prefix, 'drive_c', 'orbia-firmado', 'uninstall.exe');
      const signedUninstaller = await verify(uninstaller);
      assert.equal(signedUninstaller.ok, true, signedUninstaller.text);
      const installed = await verify(path.join(prefix, 'drive_c', 'orbia-firmado', 'orbia-rivevurerer.exe'));
      assert.equal(installed.ok, true, installed.text);
    } finally {
      await new Promise((r) => execFile('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix } }, () => r()));
      fs.rmSync(prefix, { recursive: true, force: true });
    }
  });
});
