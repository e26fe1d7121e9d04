// What the page reports after an update: a failed installation with its
// reason, the version it runs once restarted, or nothing while the
// installation is still under way in this run of the program.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { failedRecord, installingRecord, reachedVersion, resultReport } from '../../../web/src/updates/outcome.js';

const deviceId = 'equipo-1';

describe('update result', () => {
  const cases = [
    [
      'restarted on the new version',
      installingRecord('1.8.0'),
      { runningVersion: '1.8.0' },
      { device_id: deviceId, version: '1.8.0', resultado: 'instalada', version_actual: '1.8.0' },
    ],
    [
      'restarted on a newer one still',
      installingRecord('1.8.0'),
      { runningVersion: '1.10.0' },
      { device_id: deviceId, version: '1.8.0', resultado: 'instalada', version_actual: '1.10.0' },
    ],
    [
      'restarted on the old version',
      installingRecord('1.8.0'),
      { runningVersion: '1.7.1' },
      {
        device_id: deviceId,
        version: '1.8.0',
        resultado: 'fallida',
        version_actual: '1.7.1',
        motivo: 'Tras reiniciar, el equipo sigue con la versión 1.7.1.',
      },
    ],
    [
      'the installation failed',
      failedRecord('1.8.0', new Error('signature\nverification failed')),
      { runningVersion: '1.7.1' },
      { device_id: deviceId, version: '1.8.0', resultado: 'fallida', version_actual: '1.7.1', motivo: 'signature verification failed' },
    ],
    ['still installing in this run', installingRecord('1.8.0'), { runningVersion: '1.7.1', installingHere: true }, null],
    ['no version known yet', installingRecord('1.8.0'), { runningVersion: null }, null],
    ['no record', null, { runningVersion: '1.8.0' }, null],
    ['no device id', installingRecord('1.8.0'), { runningVersion: '1.8.0', deviceId: null }, null],
  ];
  for (const [what, record, context, expected] of cases) {
    it(what, () => assert.deepEqual(resultReport(record, { deviceId, ...context }), expected));
  }
  it('long reasons are cut to 300 characters', () => {
    assert.equal(failedRecord('1.8.0', 'x'.repeat(500)).motivo.length, 300);
    assert.equal(failedRecord('1.8.0', '').motivo, 'Sin motivo indicado');
  });
  it('versions compare by their numbers', () => {
    for (const [running, target, expected] of [
      ['1.8.0', '1.8.0', true],
      ['v1.10.0', '1.9.9', true],
      ['1.7.9', '1.8.0', false],
      ['', '1.8.0', false],
    ]) {
      assert.equal(reachedVersion(running, target), expected, `${running} vs ${target}`);
    }
  });
});
