// The server's handlers and realtime relay see only the API's own request
// and answer types: no file includes cpp-httplib, and RESTinio, which parses
// multipart bodies, is included by its one adapter alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = process.env.ORBIA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ADAPTER = 'server/api/multipart_form.cpp';

function sources(dir) {
  return fs.readdirSync(path.join(ROOT, dir), { withFileTypes: true }).flatMap((e) => {
    const rel = `${dir}/${e.name}`;
    if (e.isDirectory()) return sources(rel);
    return /\.(h|hpp|cpp)$/.test(e.name) ? [rel] : [];
  });
}

test('only the multipart adapter includes RESTinio, and nothing includes cpp-httplib', () => {
  const files = sources('server');
  assert.ok(files.includes(ADAPTER) && files.some((f) => f.startsWith('server/realtime/')), 'the server is scanned');
  const found = [];
  for (const file of files) {
    const text = fs.readFileSync(path.join(ROOT, file), 'utf8');
    for (const [, header] of text.matchAll(/^\s*#\s*include\s*[<"]([^>"]+)[>"]/gm)) {
      if (/httplib/i.test(header) || (/^restinio\//.test(header) && file !== ADAPTER)) found.push(`${file}: ${header}`);
    }
  }
  assert.deepEqual(found, []);
});
