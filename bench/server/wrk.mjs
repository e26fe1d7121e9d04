// What the server benches share: their command-line options, medians, and
// wrk runs read back into numbers.
import { spawn } from 'node:child_process';

/** `--name value` pairs of the command line, with the load options read as numbers. */
export function benchOptions(argv = process.argv.slice(2)) {
  const args = Object.fromEntries(
    argv.reduce((acc, a, i, all) => {
      if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
      return acc;
    }, [])
  );
  return {
    args,
    rounds: Number(args.rounds || 3),
    duration: Number(args.duration || 10),
    connections: Number(args.connections || 16),
    threads: Number(args.threads || 2),
  };
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// wrk prints latencies like "1.23ms", "850.00us", "1.02s".
function toMs(text) {
  const m = /^([\d.]+)(us|ms|s)$/.exec(text.trim());
  if (!m) throw new Error(`unreadable latency ${text}`);
  return Number(m[1]) * { us: 0.001, ms: 1, s: 1000 }[m[2]];
}

/**
 * One wrk run on `url` ({ threads, connections, duration } of benchOptions;
 * `script` a Lua file that writes the requests): { rps, p99 } in ms.
 * Asynchronous on purpose: the server's log lines arrive on a pipe this
 * process must keep reading, or the server would stall writing them.
 */
export function wrk(url, { threads, connections, duration, script } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn('wrk', [`-t${threads}`, `-c${connections}`, `-d${duration}s`, '--latency', ...(script ? ['-s', script] : []), url]);
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.stderr.on('data', (d) => {
      err += d;
    });
    child.on('exit', (code) => {
      if (code !== 0) return reject(new Error(`wrk failed: ${err}`));
      const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
      const p99 = toMs(/\s99%\s+(\S+)/.exec(out)[1]);
      const errors = /Non-2xx or 3xx responses: (\d+)/.exec(out);
      if (errors) return reject(new Error(`${url}: ${errors[1]} failed responses`));
      resolve({ rps, p99 });
    });
  });
}
