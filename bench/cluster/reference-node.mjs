// One node of the reference cluster: the fleet relay of bench/realtime on the
// reference Socket.IO server (npm socket.io 4.7.2) with its PostgreSQL
// adapter, so that a broadcast on one node reaches the clients of every node
// through the shared database, as orbia-server's nodes do. It listens where
// an orbia-server node would (ADDRESS:47881, readiness on ADDRESS:47880), so
// the shipped deploy/haproxy.cfg balances it unchanged, and its session ids
// start with its name, which the configuration's sticky rule reads.
// Benchmark use only.
//   node reference-node.mjs NAME ADDRESS POSTGRESQL_URL TOKENS_FILE
// Prints {"event":"listening"} once both ports accept connections.
import crypto from 'node:crypto';
import http from 'node:http';
import { requireWeb, serveRelay } from '../realtime/reference-relay.mjs';

const { Server } = requireWeb('socket.io');
const { createAdapter } = requireWeb('@socket.io/postgres-adapter');
const pg = requireWeb('pg');

const [name, address, url, tokensFile] = process.argv.slice(2);
const pool = new pg.Pool({ connectionString: url, max: 4 });
pool.on('error', (e) => console.error(JSON.stringify({ event: 'postgres_error', error: e.message })));

const httpServer = http.createServer();
const io = new Server(httpServer, { cors: { origin: '*' }, adapter: createAdapter(pool) });
io.engine.generateId = () => `${name}.${crypto.randomBytes(15).toString('base64url')}`;
serveRelay(io, tokensFile);

// Ready while the shared database answers, as an orbia-server node's /readyz.
const readiness = http.createServer((req, res) => {
  if (req.url !== '/readyz') {
    res.writeHead(404).end();
    return;
  }
  pool.query('SELECT 1').then(
    () => res.writeHead(200).end('ok'),
    () => res.writeHead(503).end('store unreachable')
  );
});

const listen = (server, port) => new Promise((resolve) => server.listen(port, address, resolve));
await Promise.all([listen(httpServer, 47881), listen(readiness, 47880)]);
console.log(JSON.stringify({ event: 'listening', name }));
process.on('SIGTERM', () => {
  readiness.close();
  io.close(() => process.exit(0));
});
