// What the server benches share to run orbia-server as shipped: a launch on
// a data folder with free ports, plain GETs, an administrator's token, the
// cold start, and their tables.
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';
import { runCommand } from '../../tests/lib/server.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A GET on a connection of its own: { status, headers, body }. */
export function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { agent: false, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
  });
}

/**
 * Launches `bin` as shipped on `dataDir`, once it says it listens:
 * { apiBase, proc, logs, next(test), stop() }. `logs` holds the JSON lines
 * it wrote but access lines; next(test) resolves with the next one for which
 * `test` holds.
 */
export async function launch(bin, dataDir) {
  const proc = spawn(bin, [], {
    env: { ...process.env, ORBIA_DATA_DIR: dataDir, ORBIA_PORT: '0', ORBIA_REALTIME_PORT: '0' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const exited = new Promise((r) => proc.once('exit', r));
  const logs = [];
  const waiters = new Set();
  const lines = readline.createInterface({ input: proc.stderr });
  const apiBase = await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      if (!line.startsWith('{') || line.includes('"event":"access"')) return;
      let e;
      try {
        e = JSON.parse(line);
      } catch {
        return;
      }
      logs.push(e);
      if (e.event === 'listening' && e.service === 'api') resolve(e.url);
      for (const w of waiters) w(e);
    });
    exited.then(() => reject(new Error(`${bin} exited while starting`)));
  });
  return {
    apiBase,
    proc,
    logs,
    next: (test) =>
      new Promise((resolve) => {
        const w = (e) => {
          if (!test(e)) return;
          waiters.delete(w);
          resolve(e);
        };
        waiters.add(w);
      }),
    stop: async () => {
      proc.kill('SIGTERM');
      await exited;
    },
  };
}

/** ms from launch to the first whole list answer, asked as a widget asks, and that answer's coding. */
export async function coldStart(bin, dataDir) {
  const t0 = process.hrtime.bigint();
  const s = await launch(bin, dataDir);
  let answer;
  for (;;) {
    answer = await get(`${s.apiBase}/promociones.php`, { 'Accept-Encoding': 'gzip, deflate, br' }).catch(() => null);
    if (answer && answer.status === 200) break;
    await sleep(1);
  }
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  await s.stop();
  return { ms, coding: answer.headers['content-encoding'] || 'identity' };
}

/** A new administrator's session token on the server at `apiBase`. */
export async function tokenFor(dataDir, apiBase, username) {
  const password = `clave-${Math.random().toString(36).slice(2, 10)}`;
  const r = runCommand(dataDir, ['create-user', username, '--role', 'administrador'], { input: `${password}\n` });
  if (r.status !== 0) throw new Error(`create-user failed: ${r.stderr}`);
  const login = await (
    await fetch(`${apiBase}/login.php`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username, password }),
    })
  ).json();
  return login.user.token;
}

/** A Markdown table, numbers aligned right. */
export function table(head, rows) {
  const out = [`| ${head.join(' | ')} |`, `|${head.map((h, i) => (i ? '---:' : '---')).join('|')}|`];
  for (const r of rows) out.push(`| ${r.join(' | ')} |`);
  return out.join('\n');
}
