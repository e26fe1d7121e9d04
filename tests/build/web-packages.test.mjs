// A checkout without web/node_modules is stopped at configure time with the
// command that installs the page's packages, not later by Node's own error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const SOURCE = process.env.ORBIA_SOURCE_DIR;
const SKIPPED = new Set(['.git', 'node_modules', 'dist']);

// The checkout as it is (uncommitted edits included), without build folders
// or installed packages.
function copyCheckout(to) {
  fs.cpSync(SOURCE, to, {
    recursive: true,
    filter: (src) => {
      const rel = path.relative(SOURCE, src);
      const name = path.basename(src);
      return !SKIPPED.has(name) && !(rel !== '' && !rel.includes(path.sep) && name.startsWith('build'));
    },
  });
}

function configure(source, build) {
  return spawnSync(
    'cmake',
    ['-S', source, '-B', build, '-G', 'Ninja', '-DORBIA_BUILD_HOST=OFF', '-DORBIA_BUILD_SERVER=OFF', '-DORBIA_BUILD_TESTS=OFF'],
    { encoding: 'utf8' }
  );
}

test('configuring without the npm packages names them and says how to install them', (t) => {
  assert.ok(SOURCE, 'ORBIA_SOURCE_DIR is set by the build');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-web-packages-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const source = path.join(dir, 'src');
  copyCheckout(source);
  assert.equal(fs.existsSync(path.join(source, 'web', 'node_modules')), false);

  const bare = configure(source, path.join(dir, 'build-bare'));
  assert.notEqual(bare.status, 0, bare.stdout);
  assert.match(bare.stderr, /missing: [^)]*\besbuild\b/);
  assert.match(bare.stderr, /Run `cd web && npm ci` \(or \.\/run\.sh/);

  // With the packages in place the same checkout configures.
  fs.symlinkSync(path.join(SOURCE, 'web', 'node_modules'), path.join(source, 'web', 'node_modules'));
  const ready = configure(source, path.join(dir, 'build-ready'));
  assert.equal(ready.status, 0, ready.stderr);
});
