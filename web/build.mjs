// Builds the page into a folder of static files and, on request, into the
// Brotli-compressed table that the host compiles into its executable.
//
//   node build.mjs --outdir DIR [--embed FILE.cpp] [--api-base URL] [--realtime-url URL]
//                  [--entry FILE.js] [--version X.Y.Z] [--emergency-verifier 'pbkdf2$...']
//
// --entry replaces src/main.js as the bundle's entry (tests build a page
// variant whose entry imports main.js and adds handles for the test).
// --version is the program's version (the build passes the CMake project
// version); the document loads its script as renderer.js?v=VERSION so a new
// release never runs a cached script of an old one.
//
// Everything the page needs at run time (libraries, fonts, images) ends up in
// DIR, so the page works with no network at all.
import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const nm = path.join(here, 'node_modules');

const DEFAULTS = {
  outdir: path.join(here, 'dist'),
  embed: '',
  'api-base': 'http://127.0.0.1:47880/orbia/api',
  'realtime-url': 'http://127.0.0.1:47881',
  entry: path.join(here, 'src', 'main.js'),
  version: '',
  'emergency-verifier': '',
};

function parseArgs(argv) {
  const opts = { ...DEFAULTS };
  for (let i = 0; i < argv.length; i += 1) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in DEFAULTS) || i + 1 >= argv.length) {
      throw new Error(`build.mjs: unknown or incomplete option ${argv[i]}`);
    }
    opts[key] = argv[++i];
  }
  if (!/\/api$/.test(opts['api-base'])) throw new Error('--api-base must end in /api');
  if (opts.version && !/^\d+\.\d+\.\d+$/.test(opts.version)) throw new Error('--version must be X.Y.Z');
  // A verifier made by tools/emergency-verifier.mjs, never a password.
  const verifier = opts['emergency-verifier'];
  if (verifier !== '' && !/^pbkdf2\$\d+\$[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+$/.test(verifier)) {
    throw new Error('--emergency-verifier must be the output of tools/emergency-verifier.mjs');
  }
  return opts;
}

// Vendored libraries the public page needs at once: copied as they ship and
// loaded as classic scripts, so they define the same globals they would from
// a CDN. The staff-only libraries (cropper, SortableJS, uPlot) are imported by the
// staff panels and end up in the chunks loaded at login; the cropper's style
// sheet is copied for the editor to link when it first opens, uPlot's for
// the statistics tab.
const VENDOR = [
  ['socket.io-client/dist/socket.io.min.js', 'vendor/socket.io.min.js'],
  ['cropperjs/dist/cropper.min.css', 'vendor/cropper.min.css'],
  ['uplot/dist/uPlot.min.css', 'vendor/uPlot.min.css'],
  ['sweetalert2/dist/sweetalert2.all.min.js', 'vendor/sweetalert2.all.min.js'],
];
const FONT_WEIGHTS = [300, 400, 500, 600, 700];
// Files copied from the page's source folder as they are. The page shows the
// pictures through their small copies (twice their largest display size): a
// picture is kept decoded at its full size for as long as it is shown, and
// the full ones would hold 6 MB in the web process for a 96-pixel splash and
// a 28-pixel logo. The full ones stay for the installable page's icons.
const STATIC_FILES = [
  'index.html',
  'manifest.json',
  'sw.js',
  'assets/logo-orbia.png',
  'assets/logo-orbia-112.png',
  'assets/orbiaapp.png',
  'assets/orbiaapp-192.png',
];

function copy(from, to) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
}

function fontCss(outdir) {
  // Poppins from @fontsource, latin subset (covers Spanish), woff2 only: the
  // web view supports it and the executable stays small.
  const rules = [];
  for (const w of FONT_WEIGHTS) {
    const file = `poppins-latin-${w}-normal.woff2`;
    copy(path.join(nm, '@fontsource/poppins/files', file), path.join(outdir, 'fonts', file));
    rules.push(
      `@font-face{font-family:'Poppins';font-style:normal;font-display:swap;font-weight:${w};` + `src:url(fonts/${file}) format('woff2');}`
    );
  }
  return rules.join('\n');
}

function tailwindCss() {
  const bin = path.join(nm, '.bin', 'tailwindcss');
  return execFileSync(bin, ['-c', path.join(here, 'tailwind.config.cjs'), '-i', path.join(here, 'styles', 'tailwind.css'), '--minify'], {
    cwd: here,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

// The staff parts: every src/**/staff.js, gathered into one module that the
// page imports at the first login (plugin/page.js), so all staff code stays
// in one chunk however many features have a staff part.
const staffParts = {
  name: 'staff-parts',
  setup(b) {
    b.onResolve({ filter: /^orbia:staff-parts$/ }, () => ({ path: 'staff-parts', namespace: 'orbia' }));
    b.onLoad({ filter: /.*/, namespace: 'orbia' }, () => {
      const src = path.join(here, 'src');
      const files = listFiles(src).filter((f) => f === 'staff.js' || f.endsWith('/staff.js'));
      const lines = files.map((f, i) => `import p${i} from './${f}';`);
      lines.push(`export default [${files.map((_, i) => `p${i}`).join(', ')}];`);
      return { contents: lines.join('\n'), resolveDir: src, loader: 'js', watchDirs: [src] };
    });
  },
};

async function bundle(opts) {
  await build({
    entryPoints: [path.resolve(opts.entry)],
    bundle: true,
    // ES modules with code splitting: what only staff use (panels and their
    // libraries) is imported when someone logs in, so the public page loads
    // and starts as little as it needs.
    format: 'esm',
    splitting: true,
    entryNames: 'renderer',
    chunkNames: 'chunks/[name]-[hash]',
    target: ['safari15'], // WebKitGTK 2.40+ and current Chromium both cover this
    minify: true,
    sourcemap: false,
    legalComments: 'none',
    outdir: opts.outdir,
    define: {
      __ORBIA_API_BASE_URL__: JSON.stringify(opts['api-base']),
      __ORBIA_REALTIME_URL__: JSON.stringify(opts['realtime-url']),
      __ORBIA_EMERGENCY_VERIFIER__: JSON.stringify(opts['emergency-verifier']),
    },
    plugins: [staffParts],
    logLevel: 'warning',
  });
}

// The script tag is written without a query in the source document.
function stampVersion(file, version) {
  if (!version) return;
  const html = fs.readFileSync(file, 'utf8');
  const tag = '<script type="module" src="renderer.js"></script>';
  if (!html.includes(tag)) throw new Error(`index.html: ${tag} not found`);
  fs.writeFileSync(file, html.replace(tag, `<script type="module" src="renderer.js?v=${version}"></script>`));
}

function listFiles(dir, prefix = '') {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...listFiles(path.join(dir, entry.name), rel));
    else out.push(rel);
  }
  return out.sort();
}

// The table the host serves from: one entry per file, keyed by its absolute
// path under the application's origin, Brotli-compressed at maximum quality.
function writeEmbed(outdir, target) {
  const files = listFiles(outdir);
  const parts = [
    '// Generated by web/build.mjs. Do not edit.',
    '#include "embedded_assets.h"',
    '',
    'namespace orbia::web {',
    'namespace {',
  ];
  const entries = [];
  files.forEach((rel, i) => {
    const raw = fs.readFileSync(path.join(outdir, rel));
    const br = zlib.brotliCompressSync(raw, {
      params: {
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
      },
    });
    const lines = [];
    for (let o = 0; o < br.length; o += 24) {
      lines.push(Array.from(br.subarray(o, o + 24), (b) => `0x${b.toString(16).padStart(2, '0')}`).join(','));
    }
    parts.push(`alignas(16) const unsigned char f${i}[] = {`, lines.join(',\n'), '};');
    entries.push(`  {"/${rel}", {f${i}, sizeof f${i}}, ${raw.length}u},`);
  });
  parts.push(
    'const EmbeddedFile kFiles[] = {',
    ...entries,
    '};',
    '}  // namespace',
    '',
    'std::span<const EmbeddedFile> embedded_files() { return kFiles; }',
    '',
    '}  // namespace orbia::web',
    ''
  );
  fs.mkdirSync(path.dirname(target), { recursive: true });
  const text = parts.join('\n');
  // Leave an unchanged file alone so the compiler is not rerun for nothing.
  if (!fs.existsSync(target) || fs.readFileSync(target, 'utf8') !== text) fs.writeFileSync(target, text);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  fs.rmSync(opts.outdir, { recursive: true, force: true });
  fs.mkdirSync(opts.outdir, { recursive: true });
  for (const f of STATIC_FILES) copy(path.join(here, f), path.join(opts.outdir, f));
  stampVersion(path.join(opts.outdir, 'index.html'), opts.version);
  for (const [from, to] of VENDOR) copy(path.join(nm, from), path.join(opts.outdir, to));
  const css = [fontCss(opts.outdir), tailwindCss(), fs.readFileSync(path.join(here, 'styles', 'page.css'), 'utf8')];
  fs.writeFileSync(path.join(opts.outdir, 'index.css'), css.join('\n'));
  await bundle(opts);
  if (opts.embed) writeEmbed(opts.outdir, path.resolve(opts.embed));
}

main().catch((err) => {
  console.error(err.message || err);
  process.exit(1);
});
