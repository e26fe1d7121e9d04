// The realtime vocabulary: what the page sends and what it accepts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { SOURCE_DIR } from '../lib/deps.mjs';

const ev = await import(pathToFileURL(path.join(SOURCE_DIR, 'web/src/realtime/events.js')));

describe('event names and connection', () => {
  // The names themselves are checked against the real relay, with these
  // builders and readers, in tests/realtime/relay.test.mjs.
  it('connects over WebSocket only, to the built-in address', () => {
    assert.deepEqual(ev.SOCKET_OPTIONS, { transports: ['websocket'], upgrade: false });
    assert.equal(ev.REALTIME_URL, 'http://127.0.0.1:47881');
  });
});

describe('payloads sent by the page', () => {
  const REMINDER = {
    id: 4,
    mensaje: 'Inventario',
    imagen_url: null,
    duracion_pantalla: 10,
    created_by: 1,
    fecha_expiracion: '2026-05-01 10:00:00',
  };
  const VALID = [
    [
      'registrarDispositivo',
      { deviceId: 'd-1', deviceName: 'Caja 1', userCode: 'AnaPérez12345' },
      { device_id: 'd-1', device_name: 'Caja 1', user_code: 'AnaPérez12345' },
    ],
    ['registrarDispositivo', { deviceId: 'd-1', deviceName: 'Caja 1' }, { device_id: 'd-1', device_name: 'Caja 1', user_code: null }],
    [
      'comandoDispositivo',
      { deviceId: 'd-2', comando: 'relaunch', admin: 'ana', token: 't0k' },
      { device_id: 'd-2', comando: 'relaunch', admin: 'ana', token: 't0k' },
    ],
    ['comandoDispositivo', { deviceId: 'd-2', comando: 'uninstall' }, { device_id: 'd-2', comando: 'uninstall', admin: 'Admin' }],
    ['comandoGlobalDispositivos', { comando: 'update', admin: '' }, { comando: 'update', admin: 'Admin' }],
    [
      'solicitarIntervencion',
      { id: 12, pcId: 'dev_1700000000000', userCode: 'Usuario', tipo: 'exit', motivo: 'Solicitud de autorización de cierre de aplicación' },
      {
        id: 12,
        pc_id: 'dev_1700000000000',
        user_code: 'Usuario',
        tipo: 'exit',
        motivo: 'Solicitud de autorización de cierre de aplicación',
      },
    ],
    [
      'enviarMensajeGlobal',
      { role: 'administrador', username: 'ana', mensaje: 'Reunión', duracionPantalla: '15', token: 't0k' },
      { role: 'administrador', username: 'ana', mensaje: 'Reunión', imagen_url: null, duracion_pantalla: 15, token: 't0k' },
    ],
    [
      'enviarMensajeGlobal',
      { role: 'moderador', username: 'luis', mensaje: '', imagenUrl: 'uploads/broadcast/a.webp', duracionPantalla: 0 },
      { role: 'moderador', username: 'luis', mensaje: '', imagen_url: 'uploads/broadcast/a.webp', duracion_pantalla: 0 },
    ],
    [
      'nuevoRecordatorio',
      { role: 'administrador', username: 'ana', recordatorio: REMINDER },
      { role: 'administrador', username: 'ana', recordatorio: REMINDER },
    ],
    ['autenticarStaff', { token: 't0k' }, { token: 't0k' }],
    ['autenticarStaff', {}, { token: null }],
  ];
  for (const [builder, input, expected] of VALID) {
    it(`${builder} ${JSON.stringify(input).slice(0, 60)}`, () => {
      assert.deepEqual(ev[builder](input), expected);
    });
  }

  const INVALID = [
    ['registrarDispositivo', { deviceName: 'Caja' }],
    ['comandoDispositivo', { deviceId: 'd', comando: 'format' }],
    ['comandoDispositivo', { comando: 'exit' }],
    ['comandoGlobalDispositivos', { comando: 'EXIT' }],
    ['solicitarIntervencion', { id: 1, pcId: 'p', userCode: 'u', tipo: 'uninstall', motivo: '' }],
    ['solicitarIntervencion', { pcId: 'p', userCode: 'u', tipo: 'exit', motivo: '' }],
    ['enviarMensajeGlobal', { mensaje: '', duracionPantalla: 5 }],
    ['enviarMensajeGlobal', { mensaje: 'x', duracionPantalla: -1 }],
    ['enviarMensajeGlobal', { mensaje: 'x', duracionPantalla: 'mucho' }],
    ['nuevoRecordatorio', { recordatorio: { mensaje: 'sin id' } }],
    ['autenticarStaff', { token: 42 }],
  ];
  for (const [builder, input] of INVALID) {
    it(`${builder} refuses ${JSON.stringify(input)}`, () => {
      assert.throws(() => ev[builder](input), TypeError);
    });
  }
});

describe('payloads received by the page', () => {
  const CASES = [
    ['readEjecutarComando', { comando: 'exit' }, { comando: 'exit' }],
    ['readEjecutarComando', { comando: 'rm -rf' }, null],
    ['readEjecutarComando', 'exit', null],
    ['readEjecutarComando', null, null],
    ['readNuevaIntervencion', { id: 3, user_code: 'Ana1', tipo: 'update' }, { id: 3, user_code: 'Ana1', tipo: 'update' }],
    ['readNuevaIntervencion', { id: 3 }, null],
    [
      'readNuevoMensajeGlobal',
      { mensaje: 'Hola', imagen_url: null, duracion_pantalla: 8 },
      { mensaje: 'Hola', imagen_url: null, duracion_pantalla: 8 },
    ],
    [
      'readNuevoMensajeGlobal',
      { imagen_url: 'uploads/x.png', duracion_pantalla: 'abc' },
      { mensaje: '', imagen_url: 'uploads/x.png', duracion_pantalla: 0 },
    ],
    ['readNuevoMensajeGlobal', { mensaje: '', imagen_url: '' }, null],
    ['readNuevoMensajeGlobal', [], null],
    [
      'readRecordatorio',
      { id: 1, mensaje: 'x', fecha_expiracion: '2026-01-01', expiracion_timestamp: 1767225600 },
      { id: 1, mensaje: 'x', fecha_expiracion: '2026-01-01', expiracion_timestamp: 1767225600 },
    ],
    ['readRecordatorio', { mensaje: 'x' }, null],
    ['readRecordatorio', undefined, null],
  ];
  for (const [reader, payload, expected] of CASES) {
    it(`${reader}(${JSON.stringify(payload)})`, () => {
      assert.deepEqual(ev[reader](payload), expected);
    });
  }
});
