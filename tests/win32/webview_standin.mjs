// Runs the real Windows program under Wine against the stand-in
// WebView2Loader.dll (tests/win32/webview2_standin): a folder holding the
// program and the stand-in beside it, a loopback line on which the stand-in
// reports every call the program makes into WebView2 and takes the runtime's
// side from the test.
//
//   const run = await startWithStandIn({ wineRun, env, program, loader, folder, config });
//   await run.until((e) => e.what === 'ICoreWebView2::Navigate');
//   const answer = await run.command({ do: 'request', uri: 'orbia://app/index.html' });
//   await run.stop();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { waitUntil } from '../lib/wait.mjs';

export async function startWithStandIn({ wineRun, env, program, loader, folder, config = {}, args = [] }) {
  fs.mkdirSync(folder, { recursive: true });
  const exe = path.join(folder, path.basename(program));
  fs.copyFileSync(program, exe);
  fs.copyFileSync(loader, path.join(folder, 'WebView2Loader.dll'));

  const events = [];
  const waiting = new Map();
  let socket = null;
  let nextId = 0;
  const server = net.createServer((s) => {
    socket = s;
    let buffer = '';
    s.setEncoding('utf8');
    s.on('data', (chunk) => {
      buffer += chunk;
      for (let end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
        const event = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        events.push(event);
        if (event.t === 'hello') s.write(`${JSON.stringify(config)}\n`);
        if (event.t === 'done' && waiting.has(event.id)) {
          waiting.get(event.id)(event);
          waiting.delete(event.id);
        }
      }
    });
    s.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;

  const child = spawn(wineRun, [exe, ...args], {
    env: { ...env, ORBIA_STANDIN_PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  child.stdout.on('data', () => {});
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let exit = null;
  ended.then((e) => {
    exit = e;
  });

  const run = {
    events,
    get exit() {
      return exit;
    },
    get stderr() {
      return stderr;
    },
    ended,
    calls: (what) => events.filter((e) => e.t === 'call' && e.what === what),
    index: (predicate) => events.findIndex(predicate),
    // Waits for an event the program or the stand-in brings about.
    until: (predicate, { timeoutMs = 60000, what = 'an event from the stand-in' } = {}) =>
      waitUntil(() => events.find(predicate), { timeoutMs, what }),
    // The events from `from` on that match.
    after: (from, predicate) => events.slice(from).filter(predicate),
    // Sends a command to the stand-in and answers its result.
    command: (body, { timeoutMs = 30000 } = {}) => {
      if (!socket) throw new Error('the stand-in is not connected');
      const id = ++nextId;
      const answer = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer to ${body.do} in ${timeoutMs} ms`)), timeoutMs);
        waiting.set(id, (event) => {
          clearTimeout(timer);
          resolve(event);
        });
      });
      socket.write(`${JSON.stringify({ ...body, id })}\n`);
      return answer;
    },
    async stop() {
      if (!exit) child.kill('SIGKILL');
      await ended;
      socket?.destroy();
      await new Promise((r) => server.close(r));
    },
  };
  return run;
}

// The bridge's token, from the script the program added for every document.
export function bridgeToken(run) {
  const [added] = run.calls('ICoreWebView2::AddScriptToExecuteOnDocumentCreated');
  const match = added?.script.match(/const token = '([^']+)'/);
  if (!match) throw new Error('no bridge token in the added script');
  return match[1];
}
