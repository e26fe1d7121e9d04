// Self-update of a copy of the real program in a temporary folder, from a
// manifest served on loopback, with keys and signatures made by the real
// minisign tool: every refusal leaves the old program running and its file
// untouched; a signed package replaces the file and the new copy starts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BUILD_DIR, VERSION } from '../lib/deps.mjs';
import { startDesktop } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost, visibleWindows } from '../lib/host.mjs';

const VARIANT = path.join(BUILD_DIR, 'tests', 'host', 'orbia-rivevurerer-update-test');
const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const b64 = (file) => fs.readFileSync(file).toString('base64');

function makeKey(dir, name) {
  execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, `${name}.pub`), '-s', path.join(dir, `${name}.sec`)], { stdio: 'ignore' });
  return {
    pub: b64(path.join(dir, `${name}.pub`)),
    // Signs `file`; answers the base64 of the whole signature file.
    sign: (file, legacy = false) => {
      execFileSync(
        'minisign',
        [
          '-S',
          ...(legacy ? ['-l'] : []),
          '-s',
          path.join(dir, `${name}.sec`),
          '-m',
          file,
          '-x',
          `${file}.${name}.minisig`,
          '-t',
          'ORBIA Rivevurerer 1.8.0',
        ],
        { stdio: 'ignore' }
      );
      return b64(`${file}.${name}.minisig`);
    },
  };
}

// Processes now running the program file at `exe` (other than `except`).
function processesOf(exe, except) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (Number(pid) !== except && fs.readlinkSync(`/proc/${pid}/exe`) === exe) found.push(Number(pid));
    } catch {
      /* gone or not ours */
    }
  }
  return found;
}

describe('self-update', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-update-'));
  const installDir = path.join(work, 'instalado');
  const program = path.join(installDir, 'orbia-rivevurerer');
  const routes = new Map();
  let server;
  let base;
  let desktop;
  let host;
  let key;
  let otherKey;
  let goodZip;
  let tamperedZip;
  let newSha;
  let oldSha;
  const started = [];

  before(async () => {
    fs.mkdirSync(installDir);
    fs.copyFileSync(VARIANT, program);
    fs.chmodSync(program, 0o755);
    oldSha = sha(program);

    // The new version: the same program with bytes of its own appended.
    const stage = path.join(work, 'stage');
    fs.mkdirSync(stage);
    fs.writeFileSync(
      path.join(stage, 'orbia-rivevurerer'),
      Buffer.concat([fs.readFileSync(VARIANT), Buffer.from(`\nORBIA new build ${Date.now()}\n`)]),
      { mode: 0o755 }
    );
    newSha = sha(path.join(stage, 'orbia-rivevurerer'));
    goodZip = path.join(work, 'orbia-1.8.0.zip');
    execFileSync('zip', ['-q', goodZip, 'orbia-rivevurerer'], { cwd: stage });
    tamperedZip = path.join(work, 'tampered.zip');
    const bytes = fs.readFileSync(goodZip);
    bytes[Math.floor(bytes.length / 2)] ^= 0x01;
    fs.writeFileSync(tamperedZip, bytes);

    key = makeKey(work, 'orbia');
    otherKey = makeKey(work, 'ajena');

    server = http.createServer((req, res) => {
      const route = routes.get(req.url);
      if (!route) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(route.status ?? 200, { 'content-type': route.type ?? 'application/json' });
      res.end(route.body);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
    routes.set('/package.zip', { body: fs.readFileSync(goodZip), type: 'application/zip' });
    routes.set('/tampered.zip', { body: fs.readFileSync(tamperedZip), type: 'application/zip' });

    process.env.ORBIA_TEST_UPDATE_ENDPOINT = `${base}/updater.json`;
    process.env.ORBIA_TEST_UPDATE_PUBKEY = key.pub;
    desktop = await startDesktop({ compositor: false });
    host = await launchHost(desktop, { binary: program, args: ['--sala', 'sala 2'] });
  });

  after(async () => {
    for (const pid of [...started, ...processesOf(program, host?.pid)]) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
    await host?.stop();
    await desktop?.stop();
    server?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  const manifest = (fields) => routes.set('/updater.json', { body: JSON.stringify(fields) });
  const linuxEntry = (url, signature) => ({ 'linux-x86_64': { url, signature } });
  const check = () => host.evaluate(() => window.orbiaHost.updater.check());
  const install = () => host.evaluate(() => window.orbiaHost.updater.install());
  const rejection = (p) =>
    p.then(
      (v) => assert.fail(`resolved: ${JSON.stringify(v)}`),
      (e) => e.message
    );

  const assertOldProgramRuns = async (what) => {
    assert.equal(sha(program), oldSha, `${what}: the program file changed`);
    assert.equal(host.child.exitCode, null, `${what}: the program ended`);
    assert.equal(await host.evaluate(() => window.orbiaHost.app.getVersion()), VERSION, what);
    assert.deepEqual(fs.readdirSync(installDir), ['orbia-rivevurerer'], `${what}: left files behind`);
  };

  test('check outcomes: up to date, offered, or refused with the reason', async () => {
    const pkg = `${base}/package.zip`;
    const sig = key.sign(goodZip);
    const cases = [
      ['204', () => routes.set('/updater.json', { status: 204, body: '' }), { available: false }],
      ['equal version', () => manifest({ version: VERSION, platforms: linuxEntry(pkg, sig) }), { available: false }],
      [
        'leading v',
        () => manifest({ version: 'v1.8.0', notes: 'Novedades', pub_date: '2026-11-20T12:00:00Z', platforms: linuxEntry(pkg, sig) }),
        { available: true, version: '1.8.0', date: '2026-11-20T12:00:00Z', notes: 'Novedades' },
      ],
      [
        'missing target',
        () => manifest({ version: '1.8.0', platforms: { 'windows-x86_64': { url: pkg, signature: sig } } }),
        'the platform `linux-x86_64` was not found on the response `platforms` object',
      ],
      ['missing signature', () => manifest({ version: '1.8.0', url: pkg }), 'the `signature` field was not set on the updater response'],
      ['missing url', () => manifest({ version: '1.8.0', signature: sig }), 'the `url` field was not set on the updater response'],
      [
        'bad pub_date',
        () => manifest({ version: '1.8.0', pub_date: '20/11/2026', platforms: linuxEntry(pkg, sig) }),
        /^invalid value for `pub_date`:/,
      ],
      [
        'endpoint failing',
        () => routes.set('/updater.json', { status: 500, body: 'error' }),
        'Could not fetch a valid release JSON from the remote',
      ],
    ];
    for (const [what, arrange, expected] of cases) {
      arrange();
      if (typeof expected === 'object' && !(expected instanceof RegExp)) {
        const answer = await check();
        for (const [k, v] of Object.entries(expected)) assert.deepEqual(answer[k], v, `${what}: ${k}`);
      } else {
        const message = await rejection(check());
        if (expected instanceof RegExp) assert.match(message, expected, what);
        else assert.equal(message, expected, what);
      }
      await assertOldProgramRuns(what);
    }
    // The page names the workstation: the endpoint sees its device id (an
    // endpoint that picks a staged release by it answers only that address).
    routes.set('/updater.json', { status: 204, body: '' });
    routes.set('/updater.json?device_id=equipo-7', { body: JSON.stringify({ version: '1.8.0', platforms: linuxEntry(pkg, sig) }) });
    assert.equal((await check()).available, false, 'without the device id');
    assert.equal(
      (await host.evaluate(() => window.orbiaHost.updater.check({ deviceId: 'equipo-7' }))).available,
      true,
      'with the device id'
    );
    routes.delete('/updater.json?device_id=equipo-7');
    await assertOldProgramRuns('device id');
    routes.set('/updater.json', { status: 500, body: 'error' });
    await rejection(check());
    // Nothing offered by the last check: nothing to install.
    assert.equal(await rejection(install()), 'no update to install: check for an update first');
  });

  test('refused installations keep the old program running', async () => {
    const cases = [
      ['tampered package', `${base}/tampered.zip`, key.sign(goodZip), /^signature verification failed/],
      ['another key', `${base}/package.zip`, otherKey.sign(goodZip), /^the signature was made with another key/],
      [
        'broken signature text',
        `${base}/package.zip`,
        key.sign(goodZip).slice(0, 60),
        /^the signature is not a minisign signature|^invalid base64/,
      ],
      ['package missing', `${base}/nowhere.zip`, key.sign(goodZip), 'the update package download failed with HTTP status 404'],
    ];
    for (const [what, url, signature, expected] of cases) {
      manifest({ version: '1.8.0', platforms: linuxEntry(url, signature) });
      assert.equal((await check()).available, true, what);
      const message = await rejection(install());
      if (expected instanceof RegExp) assert.match(message, expected, what);
      else assert.equal(message, expected, what);
      await assertOldProgramRuns(what);
    }
  });

  test('a signed package replaces the program and the new copy starts with the same arguments', async () => {
    manifest({ version: '1.8.0', platforms: linuxEntry(`${base}/package.zip`, key.sign(goodZip, true)) });
    assert.equal((await check()).available, true);
    const oldPid = host.pid;
    // The promise never settles: the program ends once the new copy started.
    await host.evaluate(() => {
      setTimeout(() => window.orbiaHost.updater.install(), 100);
      return null;
    });
    const { code } = await host.exited;
    assert.equal(code, 0);
    assert.equal(sha(program), newSha);
    assert.equal(fs.statSync(program).mode & 0o777, 0o755);
    const [pid] = await waitUntil(
      () => {
        const pids = processesOf(program, oldPid);
        return pids.length ? pids : null;
      },
      { timeoutMs: 10000, what: 'the new copy' }
    );
    started.push(pid);
    const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
    assert.deepEqual(argv, ['--sala', 'sala 2']);
    // It is a whole program: its window comes up.
    await waitUntil(async () => (await visibleWindows(desktop, pid)).length > 0, { timeoutMs: 20000, what: "the new copy's window" });
    assert.deepEqual(fs.readdirSync(installDir), ['orbia-rivevurerer']);
  });
});
