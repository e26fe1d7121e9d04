// Test inputs made by real tools (ImageMagick, zip, minisign), so the server
// sees what a browser or a release script would send.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { maxBuffer: 64 * 1024 * 1024, ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}

/** An image of the given format ('png', 'jpeg', 'gif', 'webp') and size, as bytes. */
export function image(format, width = 64, height = 48, fill = '#10b981') {
  return run('convert', ['-size', `${width}x${height}`, `xc:${fill}`, `${format}:-`]);
}

/** A noisy JPEG (hard to compress) of about the given size in pixels. */
export function noisyJpeg(width, height) {
  return run('convert', ['-size', `${width}x${height}`, 'xc:', '+noise', 'Random', '-quality', '95', 'jpeg:-']);
}

/** A phone-like JPEG: grey with fine grain, a few MiB at 12 MP. */
export function photoJpeg(width, height) {
  return run('convert', ['-size', `${width}x${height}`, 'xc:gray', '+noise', 'Gaussian', '-quality', '70', 'jpeg:-']);
}

/** Width and height of an image file's bytes, read by ImageMagick. */
export function dimensions(bytes) {
  const out = run('identify', ['-format', '%w %h', '-'], { input: bytes }).toString();
  const [w, h] = out.trim().split(' ').map(Number);
  return { width: w, height: h };
}

export function tempDir(prefix = 'orbia-fixture-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/** A ZIP holding the given files ({ name: { data, mode } } or { name: { link: target } } for a
 *  symbolic link, stored as one), made by Info-ZIP's zip. */
export function zipOf(files) {
  const dir = tempDir();
  try {
    for (const [name, { data, mode = 0o644, link }] of Object.entries(files)) {
      const p = path.join(dir, name);
      fs.mkdirSync(path.dirname(p), { recursive: true });
      if (link !== undefined) {
        fs.symlinkSync(link, p);
        continue;
      }
      fs.writeFileSync(p, data);
      fs.chmodSync(p, mode);
    }
    run('zip', ['-q', '-r', '-y', 'out.zip', ...Object.keys(files)], { cwd: dir });
    return fs.readFileSync(path.join(dir, 'out.zip'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** zipOf, then entry names rewritten in place ({ made: final }, equal lengths): entry names are
 *  not checksummed, so this gives entries no archiver writes, such as "../setup.exe". */
export function zipRenamed(files, renames) {
  let bytes = zipOf(files);
  for (const [made, final] of Object.entries(renames)) {
    if (made.length !== final.length) throw new Error('renames keep the length');
    const from = Buffer.from(made);
    let at = bytes.indexOf(from);
    if (at < 0) throw new Error(`${made} is not in the archive`);
    bytes = Buffer.from(bytes);
    for (; at >= 0; at = bytes.indexOf(from, at + 1)) Buffer.from(final).copy(bytes, at);
  }
  return bytes;
}

/** A Windows executable as far as its first bytes tell. */
export const fakeWindowsInstaller = Buffer.concat([Buffer.from('MZ'), Buffer.alloc(200, 0x90)]);
/** This machine's own x86-64 ELF executable. */
export const linuxExecutable = () => fs.readFileSync('/bin/true');

/** A minisign key pair and a signer: sign(bytes) -> the .sig file's text. */
export function minisignKey() {
  const dir = tempDir('orbia-minisign-');
  run('minisign', ['-G', '-W', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')]);
  return {
    sign(bytes) {
      const file = path.join(dir, 'pkg.bin');
      fs.writeFileSync(file, bytes);
      run('minisign', ['-S', '-s', path.join(dir, 'key.sec'), '-m', file, '-x', `${file}.minisig`]);
      return fs.readFileSync(`${file}.minisig`, 'utf8');
    },
    verify(bytes, sigText) {
      const file = path.join(dir, 'check.bin');
      fs.writeFileSync(file, bytes);
      fs.writeFileSync(`${file}.minisig`, sigText);
      return spawnSync('minisign', ['-V', '-p', path.join(dir, 'key.pub'), '-m', file]).status === 0;
    },
    /** The secret key's file, for signing a file too large to pass around as bytes. */
    secretKeyFile: path.join(dir, 'key.sec'),
    /** The public key as the widget and the server take it: base64 of the key file. */
    publicKeyBase64() {
      return fs.readFileSync(path.join(dir, 'key.pub')).toString('base64');
    },
    dispose() {
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Fetches a URL and returns { status, bytes, type }. */
export async function download(url) {
  const res = await fetch(url);
  return { status: res.status, bytes: Buffer.from(await res.arrayBuffer()), type: res.headers.get('content-type') };
}
