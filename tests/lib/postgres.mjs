// A private PostgreSQL server for a suite (Debian's server binaries, through
// tests/lib/postgres.sh so shell and C++ tests start it the same way).
//
//   import { startPostgres } from '../lib/postgres.mjs';
//   const pg = await startPostgres();
//   pg.url          'postgresql://orbia@127.0.0.1:<port>/orbia'
//   pg.socketUrl    the same database through the unix socket in pg.dir (works from
//                   inside another network namespace)
//   await pg.stop()      clean shutdown; the data stays
//   await pg.kill()      SIGKILL the server and its backends (a crash)
//   await pg.start()     start again on the same port and data (after stop or kill)
//   await pg.restart()   stop, then start
//   await pg.close()     stop and delete the folder
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { SOURCE_DIR } from './deps.mjs';

const run = promisify(execFile);
export const POSTGRES_SCRIPT = path.join(SOURCE_DIR, 'tests', 'lib', 'postgres.sh');

class TestPostgres {
  constructor(root) {
    this.root = root;
    this.dir = path.join(root, 'pg');
  }

  async script(command) {
    try {
      const { stdout } = await run('bash', [POSTGRES_SCRIPT, command, this.dir], { timeout: 120000 });
      return stdout.trim();
    } catch (e) {
      throw new Error(`postgres.sh ${command} failed: ${e.stderr || e.message}`, { cause: e });
    }
  }

  async start() {
    this.url = await this.script('start');
    this.socketUrl = await this.script('socket-url');
    return this;
  }

  async stop() {
    await this.script('stop');
  }

  async kill() {
    await this.script('kill');
  }

  async restart() {
    await this.stop();
    await this.start();
  }

  async close() {
    await this.script('stop').catch(() => {});
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

/** Starts a new PostgreSQL server in a temporary folder; see the top of this file. */
export async function startPostgres() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orbia-pg-test-'));
  // The server may run as another account (as root it must): it needs to reach its folder.
  fs.chmodSync(root, 0o711);
  const pg = new TestPostgres(root);
  try {
    return await pg.start();
  } catch (e) {
    await pg.close();
    throw e;
  }
}
