// The real program on a test desktop: the web view offers nothing of a
// browser. A right click opens no menu window (WebKit's own offers Reload and
// Open Image in New Window), and none of the keys a browser binds reloads
// the page, prints it, searches it or opens the inspector.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startDesktop, x11 } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost } from '../lib/host.mjs';

// Every mapped top-level window of the display, menus (override-redirect
// popups) included.
async function viewableWindows(desktop) {
  const tree = await x11(desktop, 'xwininfo', ['-root', '-children']);
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  const shown = [];
  for (const id of ids) {
    try {
      if (/Map State: IsViewable/.test(await x11(desktop, 'xwininfo', ['-id', id]))) shown.push(id);
    } catch {
      // Gone meanwhile.
    }
  }
  return shown.sort();
}

// Watches for a new window for a while: a menu or dialog opens within a
// moment of its event, so one seen at any poll is caught. One that opened is
// closed again (Escape) before answering, so the next check starts clean.
async function newWindowWithin(desktop, known, ms) {
  const extra = () => viewableWindows(desktop).then((ids) => ids.filter((id) => !known.includes(id)));
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const seen = await extra();
    if (seen.length) {
      await waitUntil(
        async () => {
          await x11(desktop, 'xdotool', ['key', 'Escape']);
          return (await extra()).length === 0;
        },
        { timeoutMs: 10000, intervalMs: 200, what: 'the menu to close' }
      ).catch(() => {});
      return seen;
    }
  }
  return [];
}

describe('the web view offers nothing of a browser', () => {
  let desktop;
  let host;
  let known;
  let x0;
  let y0;

  before(async () => {
    desktop = await startDesktop({ compositor: false });
    host = await launchHost(desktop);
    // A picture and a text field in the page, and a mark that a reload loses.
    await host.evaluate(() => {
      window.notReloaded = true;
      // What reached the page: a menu WebKit would show follows its event.
      window.seen = { contextmenu: 0, keydown: 0 };
      for (const type of Object.keys(window.seen))
        window.addEventListener(
          type,
          () => {
            window.seen[type] += 1;
          },
          true
        );
      const img = document.createElement('img');
      img.id = 'probe-img';
      img.src = 'assets/logo-orbia.png';
      img.style.cssText = 'position:fixed;left:40px;top:120px;width:80px;height:80px;z-index:100000';
      const field = document.createElement('input');
      field.id = 'probe-field';
      field.style.cssText = 'position:fixed;left:40px;top:260px;width:200px;height:30px;z-index:100000';
      document.body.append(img, field);
      return null;
    });
    await waitUntil(() => host.evaluate(() => document.getElementById('probe-img').complete), { timeoutMs: 10000, what: 'the picture' });
    const info = await x11(desktop, 'xwininfo', ['-id', host.windowId]);
    x0 = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
    y0 = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
    known = await viewableWindows(desktop);
  });

  after(async () => {
    await host?.stop();
    await desktop?.stop();
  });

  const click = (x, y, button) => x11(desktop, 'xdotool', ['mousemove', '--sync', String(x0 + x), String(y0 + y), 'click', String(button)]);
  const seen = (type) => host.evaluate((t) => window.seen[t], type);
  // Does `act`, waits until the page got its event, then looks for a new window.
  const afterEvent = async (type, act, ms = 1000) => {
    const before = await seen(type);
    await act();
    await waitUntil(async () => (await seen(type)) > before, { timeoutMs: 20000, what: `the page's ${type}` });
    return newWindowWithin(desktop, known, ms);
  };

  for (const [what, x, y] of [
    ['the picture', 80, 160],
    ['the text field', 100, 275],
    ['the page', 165, 545],
  ]) {
    test(`a right click on ${what} opens no menu`, async () => {
      assert.deepEqual(await afterEvent('contextmenu', () => click(x, y, 3)), []);
    });
  }

  test('the menu key in a text field opens no menu, and typing there still works', async () => {
    await click(100, 275, 1);
    await x11(desktop, 'xdotool', ['type', '--delay', '30', 'Caja Uno']);
    await waitUntil(() => host.evaluate(() => document.getElementById('probe-field').value === 'Caja Uno'), {
      timeoutMs: 5000,
      what: 'the typed text',
    });
    assert.deepEqual(await afterEvent('contextmenu', () => x11(desktop, 'xdotool', ['key', 'Menu'])), []);
  });

  const KEYS = [
    'F5',
    'ctrl+r',
    'ctrl+shift+r',
    'ctrl+F5',
    'ctrl+p',
    'ctrl+f',
    'ctrl+g',
    'ctrl+shift+i',
    'ctrl+shift+j',
    'ctrl+shift+c',
    'F12',
    'ctrl+u',
    'ctrl+s',
    'ctrl+n',
    'ctrl+o',
    'alt+Left',
    'BackSpace',
    'F7',
    'ctrl+plus',
  ];
  test(`none of ${KEYS.join(', ')} reloads, prints, searches or opens tools`, async () => {
    await click(165, 420, 1);
    for (const key of KEYS) {
      const opened = await afterEvent('keydown', () => x11(desktop, 'xdotool', ['key', '--clearmodifiers', key]), 800);
      assert.deepEqual(opened, [], `after ${key}`);
    }
    assert.equal(await host.evaluate(() => window.notReloaded === true && document.readyState), 'complete');
    assert.equal(await host.evaluate(() => window.devicePixelRatio), 1, 'no zoom');
  });
});
