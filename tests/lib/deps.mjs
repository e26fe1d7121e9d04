// Test-side access to the npm packages installed for the page (web/), so the
// repository keeps one package.json and one lock file.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SOURCE_DIR = process.env.ORBIA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD_DIR = process.env.ORBIA_BUILD_DIR || path.join(SOURCE_DIR, 'build');

export const requireFromWeb = createRequire(path.join(SOURCE_DIR, 'web', 'package.json'));

// The program's version: the CMake project version (CTest passes it; a suite
// run by hand reads it from the top-level CMakeLists.txt).
export const VERSION =
  process.env.ORBIA_VERSION ||
  (() => {
    const text = fs.readFileSync(path.join(SOURCE_DIR, 'CMakeLists.txt'), 'utf8');
    const match = /project\(\s*\S+\s+VERSION\s+(\d+\.\d+\.\d+)/.exec(text);
    if (!match) throw new Error('no project version in CMakeLists.txt');
    return match[1];
  })();
