// Shared pieces of the realtime suites: start the real programs on free
// loopback ports, and a raw Engine.IO/Socket.IO client over the `ws` package
// for checks below the socket.io-client level.
//
//   const conf = await startConformanceServer();   // { port, url, stop() }
//   const relay = await startRelay({ sessions });  // orbia-realtime with a token fixture
//   const raw = await RawClient.open(`ws://127.0.0.1:${conf.port}/socket.io/?EIO=4&transport=websocket`);
//   await raw.next();                              // the next message (text or Buffer)
//   await raw.closed(2000);                        // resolves once the server closed it
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BUILD_DIR, requireFromWeb } from '../lib/deps.mjs';
import { waitUntil } from '../lib/wait.mjs';

export const WebSocket = requireFromWeb('ws');
export const { io } = requireFromWeb('socket.io-client');

export const CONFORMANCE_BIN = path.join(BUILD_DIR, 'server', 'socketio-conformance-server');
export const RELAY_BIN = path.join(BUILD_DIR, 'server', 'orbia-realtime');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns a truthy value; throws with `what` after timeout.
export const waitFor = (fn, { timeout = 5000, interval = 20, what = 'condition' } = {}) =>
  waitUntil(fn, { timeoutMs: timeout, intervalMs: interval, what });

// Spawns a program and resolves once a line of its output matches `ready`.
// stop() sends SIGTERM and waits for the exit (SIGKILL after 5 s).
export function startProcess(bin, args, { ready, env, label = path.basename(bin) } = {}) {
  return new Promise((resolve, reject) => {
    const proc = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const lines = [];
    let done = false;
    const timer = setTimeout(() => fail(new Error(`${label} did not start: ${lines.join('\n')}`)), 10000);
    const fail = (err) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      proc.kill('SIGKILL');
      reject(err);
    };
    const exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
    const onData = (buf) => {
      for (const line of buf.toString().split('\n')) {
        if (!line) continue;
        lines.push(line);
        if (lines.length > 200000) lines.shift();
        const m = !done && line.match(ready);
        if (m) {
          done = true;
          clearTimeout(timer);
          resolve({
            proc,
            match: m,
            lines,
            exited,
            async stop(signal = 'SIGTERM') {
              if (proc.exitCode !== null || proc.signalCode !== null) return exited;
              proc.kill(signal);
              const killer = setTimeout(() => proc.kill('SIGKILL'), 5000);
              const r = await exited;
              clearTimeout(killer);
              return r;
            },
          });
        }
      }
    };
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.once('error', fail);
    proc.once('exit', (code) => fail(new Error(`${label} exited (${code}) before it was ready: ${lines.join('\n')}`)));
  });
}

// timings: { pingInterval, pingTimeout, connectTimeout } in ms; the server's
// defaults (300, 200, 1000) are what protocol test suites expect.
export async function startConformanceServer({ pingInterval, pingTimeout, connectTimeout } = {}) {
  const args = ['0'];
  if (pingInterval) args.push(String(pingInterval), String(pingTimeout), String(connectTimeout));
  const p = await startProcess(CONFORMANCE_BIN, args, { ready: /^listening on (\d+)$/ });
  const port = Number(p.match[1]);
  return { ...p, port, url: `http://127.0.0.1:${port}` };
}

export const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

// A fresh token per role, for the relay's staff-token fixture file.
export function makeSessions() {
  const token = () => crypto.randomBytes(32).toString('base64url');
  return {
    admin: { token: token(), id: 1, username: 'ana.admin', role: 'administrador' },
    moderator: { token: token(), id: 2, username: 'mario.mod', role: 'moderador' },
  };
}

// orbia-realtime on its own, its session check backed by a test fixture file
// holding the SHA-256 digests of the given sessions' tokens, its receipts in
// a file of that run's own (`receipts`: pass one to keep it across a restart).
export async function startRelay({ sessions = makeSessions(), port = 0, pingInterval, pingTimeout, receipts } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-relay-'));
  const file = path.join(dir, 'staff-tokens.test-fixture.json');
  fs.writeFileSync(
    file,
    JSON.stringify({
      sessions: Object.values(sessions).map((s) => ({
        token_sha256: sha256(s.token),
        id: s.id,
        username: s.username,
        role: s.role,
      })),
    })
  );
  const args = ['--listen', `127.0.0.1:${port}`, '--staff-tokens', file, '--receipts', receipts ?? path.join(dir, 'receipts.db')];
  if (pingInterval) args.push('--ping-interval', String(pingInterval));
  if (pingTimeout) args.push('--ping-timeout', String(pingTimeout));
  const p = await startProcess(RELAY_BIN, args, { ready: /"event":"listening".*"port":(\d+)/ });
  const bound = Number(p.match[1]);
  const stop = p.stop;
  return {
    ...p,
    sessions,
    port: bound,
    url: `http://127.0.0.1:${bound}`,
    async stop(signal) {
      const r = await stop(signal);
      fs.rmSync(dir, { recursive: true, force: true });
      return r;
    },
  };
}

// A WebSocket speaking Engine.IO by hand: every message is queued for next().
// Pings are left to the test unless autoPong is set.
export class RawClient {
  static open(url, { autoPong = false } = {}) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url);
      const c = new RawClient(ws, autoPong);
      ws.once('open', () => resolve(c));
      ws.once('error', reject);
      ws.once('unexpected-response', (_req, res) => {
        reject(Object.assign(new Error(`HTTP ${res.statusCode}`), { status: res.statusCode }));
      });
    });
  }

  constructor(ws, autoPong) {
    this.ws = ws;
    this.queue = [];
    this.waiters = [];
    this.isClosed = false;
    this.closeCode = undefined;
    this.closeWaiters = [];
    ws.on('message', (data, isBinary) => {
      const msg = isBinary ? Buffer.from(data) : data.toString();
      if (autoPong && msg === '2') {
        ws.send('3');
        return;
      }
      const w = this.waiters.shift();
      if (w) w.resolve(msg);
      else this.queue.push(msg);
    });
    ws.on('error', () => {});
    ws.on('close', (code) => {
      this.isClosed = true;
      this.closeCode = code;
      for (const w of this.waiters.splice(0)) w.reject(new Error('closed'));
      for (const r of this.closeWaiters.splice(0)) r(code);
    });
  }

  send(data) {
    this.ws.send(data);
  }

  next(timeout = 3000) {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    if (this.isClosed) return Promise.reject(new Error('closed'));
    return new Promise((resolve, reject) => {
      const w = {
        resolve: (m) => {
          clearTimeout(t);
          resolve(m);
        },
        reject: (e) => {
          clearTimeout(t);
          reject(e);
        },
      };
      const t = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`no message within ${timeout} ms`));
      }, timeout);
      this.waiters.push(w);
    });
  }

  // Next message that is not a ping (pings are answered on the way).
  async nextData(timeout = 3000) {
    for (;;) {
      const m = await this.next(timeout);
      if (m === '2') {
        this.send('3');
        continue;
      }
      return m;
    }
  }

  closed(timeout = 3000) {
    if (this.isClosed) return Promise.resolve(this.closeCode);
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error(`still open after ${timeout} ms`)), timeout);
      this.closeWaiters.push((code) => {
        clearTimeout(t);
        resolve(code);
      });
    });
  }

  close() {
    if (!this.isClosed) this.ws.terminate();
  }
}

// Engine.IO handshake over WebSocket, then Socket.IO CONNECT to `nsp`.
export async function rawSocketIo(port, { nsp = '/', auth, autoPong = true } = {}) {
  const c = await RawClient.open(`ws://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket`, { autoPong });
  const open = await c.next();
  if (!open.startsWith('0')) throw new Error(`expected open packet, got ${open}`);
  const prefix = nsp === '/' ? '' : `${nsp},`;
  c.send(`40${prefix}${auth ? JSON.stringify(auth) : ''}`);
  const ok = await c.next();
  if (!ok.startsWith(`40${prefix}{`)) throw new Error(`connect refused: ${ok}`);
  c.sid = JSON.parse(ok.slice(2 + prefix.length)).sid;
  return c;
}

// A socket.io-client connection that has completed its connect.
export function connectClient(url, options = {}) {
  const socket = io(url, { forceNew: true, reconnection: false, ...options });
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', (e) => {
      socket.close();
      reject(e);
    });
  });
}

// Collects every `event` payload seen on the socket, so tests can wait for
// deliveries and assert that none came. When the server asked for an
// acknowledgement, `answer` (if given) is sent back, as a page would.
export function collect(socket, event, { answer } = {}) {
  const seen = [];
  socket.on(event, (...args) => {
    const ack = typeof args.at(-1) === 'function' ? args.pop() : null;
    seen.push(args.length === 1 ? args[0] : args);
    if (ack && answer !== undefined) ack(answer);
  });
  return seen;
}

export function once(socket, event, timeout = 3000) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no ${event} within ${timeout} ms`)), timeout);
    socket.once(event, (...args) => {
      clearTimeout(t);
      resolve(args.length === 1 ? args[0] : args);
    });
  });
}
