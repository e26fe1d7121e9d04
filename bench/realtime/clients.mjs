// Benchmark clients shared by the realtime and cluster benchmarks.
//   const fleet = cppFleet(port, count, host, devicePrefix);   // fleet_client.cpp in a process of its own;
//                                              with devicePrefix each client registers as a workstation
//   await fleet.ready; const [last, p50, p99] = await fleet.measure(marker); fleet.quit();
//   (fleet.measure(marker).armed resolves once the clients watch for the marker)
//   const staff = await rawStaffSocket(host, port);   // a bare Engine.IO/Socket.IO client on `ws`
import { createRequire } from 'node:module';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.ORBIA_BUILD_DIR || path.join(root, 'build');
export const CPP_CLIENT = path.join(buildDir, 'bench-realtime', 'realtime-bench-client');

/** `count` WebSocket clients of fleet_client.cpp; measure() answers the CLOCK_MONOTONIC
 *  times (BigInt ns) of the last, the median and the 99th-percentile arrival. */
export function cppFleet(port, count, host = '127.0.0.1', devicePrefix = '') {
  const p = spawn(CPP_CLIENT, [String(port), String(count), host, ...(devicePrefix ? [devicePrefix] : [])], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting = [];
  const arming = [];
  let onReady;
  const ready = new Promise((resolve, reject) => {
    onReady = resolve;
    p.once('exit', (code) => reject(new Error(`bench client exited ${code}`)));
  });
  readline.createInterface({ input: p.stdout }).on('line', (line) => {
    if (line === 'ready') onReady();
    else if (line === 'armed') arming.shift()();
    else if (line.startsWith('done ')) waiting.shift()(line.slice(5).split(' ').map(BigInt));
  });
  return {
    pid: p.pid,
    ready,
    measure(marker) {
      const done = new Promise((resolve) => waiting.push(resolve));
      done.armed = new Promise((resolve) => arming.push(resolve));
      p.stdin.write(`measure ${marker}\n`);
      return done;
    },
    quit() {
      p.stdin.write('quit\n');
    },
  };
}

/** A connection on "/" that answers pings; send() raw Socket.IO packets on it. */
export function rawStaffSocket(host, port) {
  const WebSocket = createRequire(path.join(root, 'web', 'package.json'))('ws');
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${host}:${port}/socket.io/?EIO=4&transport=websocket`);
    ws.on('message', (d) => {
      const m = d.toString();
      if (m === '2') ws.send('3');
      else if (m[0] === '0') ws.send('40');
      else if (m.startsWith('40')) resolve(ws);
    });
    ws.on('error', reject);
  });
}
