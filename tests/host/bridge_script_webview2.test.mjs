// The bridge script on the Windows host's transport (WebView2's
// `chrome.webview`), in a real Chromium: calls go out as one JSON text with
// the token and a call number, answers come back as web messages naming that
// number, in any order. The channel object below behaves as WebView2's does
// (postMessage out, 'message' events in); the answers are what the host's
// bridge_messages.cpp writes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { SOURCE_DIR } from '../lib/deps.mjs';
import { launchBrowser } from '../lib/browser.mjs';

const TOKEN = 'ab'.repeat(32);
const OPERATIONS = ['invoke', 'app.getVersion', 'window.setAlwaysOnTop', 'shell.open'];
const script = fs
  .readFileSync(path.join(SOURCE_DIR, 'src/core/bridge_script.js'), 'utf8')
  .replace('@ORBIA_BRIDGE_TOKEN@', TOKEN)
  .replace('@ORBIA_BRIDGE_OPERATIONS@', JSON.stringify(OPERATIONS));

function installChannel() {
  const target = new EventTarget();
  window.__sent = [];
  window.chrome = {
    webview: {
      postMessage: (message) => window.__sent.push(message),
      addEventListener: target.addEventListener.bind(target),
      removeEventListener: target.removeEventListener.bind(target),
    },
  };
  window.__answer = (data) => target.dispatchEvent(new MessageEvent('message', { data }));
}

let browser;
let page;

before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage({ registered: false });
  await page.addInitScript(installChannel);
  await page.addInitScript(script);
  await page.goto('data:text/html,<!doctype html><title>bridge</title>');
});

after(async () => {
  await browser?.close();
});

test('the bridge object is built from the offered operations', async () => {
  const shape = await page.evaluate(() => ({
    invoke: typeof window.orbiaHost.invoke,
    version: typeof window.orbiaHost.app.getVersion,
    onTop: typeof window.orbiaHost.window.setAlwaysOnTop,
    close: typeof window.orbiaHost.window.close,
    listen: typeof window.orbiaHost.listen,
  }));
  assert.deepEqual(shape, { invoke: 'function', version: 'function', onTop: 'function', close: 'undefined', listen: 'function' });
});

test('a call carries the token and a number; its answer settles it', async () => {
  const result = await page.evaluate(async () => {
    window.__sent.length = 0;
    const pending = window.orbiaHost.invoke('dock_window', { edge: 'right' });
    await new Promise((r) => setTimeout(r, 0));
    const sent = JSON.parse(window.__sent[0]);
    window.__answer({ orbiaHostReply: sent.reply, value: null });
    return { sent, value: await pending };
  });
  assert.equal(result.sent.token, TOKEN);
  assert.equal(result.sent.op, 'invoke');
  assert.deepEqual(result.sent.params, { command: 'dock_window', args: { edge: 'right' } });
  assert.equal(typeof result.sent.reply, 'number');
  assert.equal(result.value, null);
});

test('answers in another order reach their own calls; an error rejects with the host text', async () => {
  const result = await page.evaluate(async () => {
    window.__sent.length = 0;
    const first = window.orbiaHost.app.getVersion();
    const second = window.orbiaHost.invoke('nope');
    const third = window.orbiaHost.shell.open('file:///etc/passwd');
    await new Promise((r) => setTimeout(r, 0));
    const [a, b, c] = window.__sent.map((m) => JSON.parse(m).reply);
    window.__answer({ orbiaHostReply: 999, value: 'stray' }); // no such call: ignored
    window.__answer('not an answer');
    window.__answer({ orbiaHostReply: c, error: 'only web and mail addresses can be opened' });
    window.__answer({ orbiaHostReply: b, error: 'command nope not found' });
    window.__answer({ orbiaHostReply: a, value: '1.7.1' });
    const settle = (p) =>
      p.then(
        (v) => ({ ok: v }),
        (e) => ({ error: e instanceof Error ? e.message : String(e) })
      );
    return {
      replies: [a, b, c],
      outcomes: await Promise.all([settle(first), settle(second), settle(third)]),
    };
  });
  assert.equal(new Set(result.replies).size, 3, 'every call has its own number');
  assert.deepEqual(result.outcomes, [
    { ok: '1.7.1' },
    { error: 'command nope not found' },
    { error: 'only web and mail addresses can be opened' },
  ]);
});

test('host events reach the listeners until they unlisten', async () => {
  const calls = await page.evaluate(async () => {
    const seen = [];
    const unlisten = await window.orbiaHost.listen('show-exit-modal', (payload) => seen.push(payload));
    window.__orbiaHostDispatch('show-exit-modal');
    window.__orbiaHostDispatch('single-instance-opened');
    unlisten();
    window.__orbiaHostDispatch('show-exit-modal');
    return seen;
  });
  assert.deepEqual(calls, [null]);
});
