// The baseline: the fleet relay on the reference Socket.IO server (npm
// socket.io 4.7.2 on Node), with the same rules and the same staff-token
// digest file as orbia-realtime. Benchmark use only.
//   node reference-relay.mjs PORT TOKENS_FILE
// Prints {"event":"listening","port":N} once it accepts connections.
// bench/cluster runs the same relay on several processes: serveRelay(io, TOKENS_FILE).
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const requireWeb = createRequire(path.join(root, 'web', 'package.json'));

const isStaff = (who) => who && (who.role === 'administrador' || who.role === 'moderador');
const isAdmin = (who) => who && who.role === 'administrador';

/** The fleet relay's rules on the Socket.IO server `io`, staff sessions from `tokensFile`. */
export function serveRelay(io, tokensFile) {
  const sessions = new Map();
  if (tokensFile) {
    for (const s of JSON.parse(fs.readFileSync(tokensFile, 'utf8')).sessions) {
      sessions.set(s.token_sha256, { id: s.id, username: s.username, role: s.role });
    }
  }
  const resolve = (token) =>
    typeof token === 'string' && token ? sessions.get(crypto.createHash('sha256').update(token).digest('hex')) : undefined;
  const devices = new Map(); // device_id -> socket

  io.on('connection', (socket) => {
    socket.data.deviceId = null;
    socket.data.staff = null;

    const unbind = () => {
      const id = socket.data.deviceId;
      if (id && devices.get(id) === socket) devices.delete(id);
      socket.data.deviceId = null;
    };
    const authenticate = (token) => {
      const who = token == null ? undefined : resolve(token);
      socket.data.staff = isStaff(who) ? who : null;
      return socket.data.staff;
    };

    socket.on('registrar_dispositivo', (p) => {
      if (!p || typeof p.device_id !== 'string' || !p.device_id) return;
      if (socket.data.deviceId !== p.device_id) unbind();
      const old = devices.get(p.device_id);
      if (old && old !== socket) old.data.deviceId = null;
      devices.set(p.device_id, socket);
      socket.data.deviceId = p.device_id;
      if (p.token != null) authenticate(p.token);
    });
    socket.on('autenticar_staff', (p, ack) => {
      const who = authenticate(p ? p.token : null);
      if (typeof ack === 'function') ack({ staff: !!who, role: who ? who.role : null });
    });
    socket.on('comando_dispositivo', (p) => {
      if (!p || !isAdmin(resolve(p.token))) return;
      const target = devices.get(p.device_id);
      if (target) target.emit('ejecutar_comando', { comando: p.comando });
    });
    socket.on('comando_global_dispositivos', (p) => {
      if (!p || !isAdmin(resolve(p.token))) return;
      socket.broadcast.emit('ejecutar_comando', { comando: p.comando });
    });
    socket.on('solicitar_intervencion', (p) => {
      if (!p || typeof p !== 'object') return;
      const { token: _token, ...request } = p;
      for (const s of io.of('/').sockets.values()) if (s.data.staff) s.emit('nueva_intervencion', request);
    });
    socket.on('enviar_mensaje_global', (p) => {
      if (!p || !isStaff(resolve(p.token))) return;
      io.emit('nuevo_mensaje_global', {
        mensaje: p.mensaje ?? null,
        imagen_url: p.imagen_url ?? null,
        duracion_pantalla: p.duracion_pantalla ?? null,
      });
    });
    socket.on('nuevo_recordatorio', (p) => {
      if (!p || !p.recordatorio || typeof p.recordatorio !== 'object' || !isStaff(resolve(p.token))) return;
      io.emit('evento_nuevo_recordatorio', p.recordatorio);
    });
    socket.on('disconnect', unbind);
  });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const { Server } = requireWeb('socket.io');
  const [port, tokensFile] = [Number(process.argv[2] || 0), process.argv[3]];
  const io = new Server({ cors: { origin: '*' } });
  serveRelay(io, tokensFile);
  io.listen(port);
  const addr = io.httpServer.address();
  console.log(JSON.stringify({ event: 'listening', port: addr.port }));
  process.on('SIGTERM', () => io.close(() => process.exit(0)));
}
