// The per-user installation layout: the installer script puts the program,
// its uninstaller, the PATH link and the menu entry where the program's
// silent uninstall looks; the uninstaller asks unless given /S, and removes
// everything it installed (the autostart entry too) but the user's data.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { SOURCE_DIR } from '../lib/deps.mjs';

const INSTALLER = path.join(SOURCE_DIR, 'src', 'gtk', 'lifecycle', 'install-user.sh');

test('install, refuse without confirmation, then uninstall silently', () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-install-'));
  try {
    const env = { PATH: process.env.PATH, HOME: home };
    const build = path.join(home, 'build', 'orbia-rivevurerer');
    fs.mkdirSync(path.dirname(build));
    fs.writeFileSync(build, '#!/bin/sh\necho programa\n', { mode: 0o755 });

    const installed = spawnSync('sh', [INSTALLER, build], { env, encoding: 'utf8' });
    assert.equal(installed.status, 0, installed.stderr);
    const dir = path.join(home, '.local/lib/orbia-rivevurerer');
    assert.deepEqual(fs.readdirSync(dir).sort(), ['orbia-rivevurerer', 'uninstall']);
    assert.equal(fs.statSync(path.join(dir, 'orbia-rivevurerer')).mode & 0o777, 0o755);
    assert.equal(fs.readlinkSync(path.join(home, '.local/bin/orbia-rivevurerer')), path.join(dir, 'orbia-rivevurerer'));
    const menu = fs.readFileSync(path.join(home, '.local/share/applications/com.talvex.orbia.desktop'), 'utf8');
    assert.match(menu, new RegExp(`^Exec="${dir}/orbia-rivevurerer"$`, 'm'));

    // What the program writes at start, and the page's own data.
    const autostart = path.join(home, '.config/autostart/com.talvex.orbia.desktop');
    fs.mkdirSync(path.dirname(autostart), { recursive: true });
    fs.writeFileSync(autostart, '[Desktop Entry]\n');
    const userData = path.join(home, '.local/share/com.talvex.orbia/localstorage');
    fs.mkdirSync(userData, { recursive: true });

    const asked = spawnSync(path.join(dir, 'uninstall'), [], { env, input: 'n\n', encoding: 'utf8' });
    assert.equal(asked.status, 1);
    assert.ok(fs.existsSync(path.join(dir, 'orbia-rivevurerer')), 'nothing removed without confirmation');

    const silent = spawnSync(path.join(dir, 'uninstall'), ['/S'], { env, input: '', encoding: 'utf8' });
    assert.equal(silent.status, 0, silent.stderr);
    assert.equal(silent.stdout, '', 'silent: no question');
    for (const gone of [
      dir,
      path.join(home, '.local/bin/orbia-rivevurerer'),
      autostart,
      path.join(home, '.local/share/applications/com.talvex.orbia.desktop'),
    ]) {
      assert.ok(!fs.existsSync(gone), `${gone} still there`);
    }
    assert.ok(fs.existsSync(userData), 'the user data stays');
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
