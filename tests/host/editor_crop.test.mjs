// The crop dialog in the real program's WebKitGTK (Xvfb + openbox), against
// the real orbia-server on the built-in loopback addresses (the suite runs in
// a private network namespace): a JPEG whose EXIF orientation turns it a
// quarter is cropped and stored upright.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startDesktop } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost, startBuiltInServer } from '../lib/host.mjs';
import { withOrientation } from '../web/promotions/page.mjs';

let desktop;
let srv;
let scratch;

before(async () => {
  desktop = await startDesktop();
  srv = await startBuiltInServer();
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-editor-crop-'));
});

after(async () => {
  await srv?.close();
  await desktop?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// Width, height and the colour at each [x, y] fraction of a picture file.
function look(file, points) {
  const [w, h] = execFileSync('convert', [file, '-format', '%w %h', 'info:'], { encoding: 'utf8' }).trim().split(' ').map(Number);
  const colors = points.map(([fx, fy]) => {
    const txt = execFileSync('convert', [file, '-crop', `1x1+${Math.floor(fx * w)}+${Math.floor(fy * h)}`, '-depth', '8', 'txt:-'], {
      encoding: 'utf8',
    });
    return /\((\d+),(\d+),(\d+)/.exec(txt.split('\n')[1]).slice(1, 4).map(Number);
  });
  return { width: w, height: h, colors };
}

const near = (c, want) => c.every((v, i) => Math.abs(v - want[i]) <= 40);

test('an EXIF-rotated JPEG is cropped upright in WebKitGTK', async () => {
  // Left half red, right half blue as stored; orientation 6 shows red on top.
  const stored = execFileSync('convert', [
    '-size',
    '300x200',
    'xc:#ff0000',
    '-fill',
    '#0000ff',
    '-draw',
    'rectangle 150,0 299,199',
    'jpg:-',
  ]);
  const fixture = withOrientation(stored, 6);
  const host = await launchHost(desktop);
  try {
    await host.evaluate(
      (user, pass) => {
        document.getElementById('username').value = user;
        document.getElementById('password').value = pass;
        document.getElementById('login-form').requestSubmit();
      },
      srv.moderator.username,
      srv.moderator.password
    );
    await waitUntil(() => host.evaluate(() => !!document.getElementById('promo-img-input')), {
      timeoutMs: 20000,
      what: 'the staff panels after the login',
    });

    await host.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'girada.jpg', { type: 'image/jpeg' }));
      const input = document.getElementById('promo-img-input');
      input.files = transfer.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, fixture.toString('base64'));
    await waitUntil(
      () =>
        host.evaluate(
          () =>
            !document.getElementById('cropper-modal').classList.contains('hidden') &&
            !document.getElementById('cropper-confirm-btn').disabled
        ),
      { timeoutMs: 20000, what: 'the crop tool ready' }
    );
    await host.evaluate(() => {
      document.getElementById('cropper-confirm-btn').click();
    });
    await waitUntil(() => host.evaluate(() => document.getElementById('cropper-modal').classList.contains('hidden')), {
      timeoutMs: 10000,
      what: 'the crop applied',
    });
    await host.evaluate(() => {
      document.getElementById('promo-title-input').value = 'Girada en WebKit';
      document.getElementById('promo-form').requestSubmit();
    });
    const record = await waitUntil(
      async () => (await srv.call('promociones.php')).body.promociones.find((p) => p.titulo === 'Girada en WebKit'),
      { timeoutMs: 20000, what: 'the stored promotion' }
    );

    const file = path.join(scratch, 'original');
    fs.writeFileSync(file, Buffer.from(await (await fetch(`${srv.siteRoot}/${record.imagen_original}`)).arrayBuffer()));
    const picture = look(file, [
      [0.5, 0.05],
      [0.5, 0.95],
    ]);
    assert.ok(picture.height > picture.width, `portrait: ${picture.width} x ${picture.height}`);
    assert.ok(near(picture.colors[0], [255, 0, 0]), `top ${picture.colors[0]}`);
    assert.ok(near(picture.colors[1], [0, 0, 255]), `bottom ${picture.colors[1]}`);
  } finally {
    await host.stop();
  }
});
