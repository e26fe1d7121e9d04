// Test-side access to the npm packages installed for the page (web/), so the
// repository keeps one package.json and one lock file.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SOURCE_DIR = process.env.ORBIA_SOURCE_DIR
  || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD_DIR = process.env.ORBIA_BUILD_DIR || path.join(SOURCE_DIR, 'build');

export const requireFromWeb = createRequire(path.join(SOURCE_DIR, 'web', 'package.json'));
