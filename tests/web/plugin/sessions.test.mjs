// The staff parts around the sessions, under node with the page's real
// session state: each part starts for the roles its feature serves, stops
// at every change of session, starts late when it loads after a login, and
// a panel part's instance is what its tab loads and what logout stops.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRegistry, matchStaffParts } from '../../../web/src/plugin/registry.js';
import { createStaffSessions } from '../../../web/src/plugin/sessions.js';
import { endSession, startSession } from '../../../web/src/state/session.js';

const ADMIN = ['administrador'];
const STAFF = ['administrador', 'moderador'];

function staffOf(descriptors) {
  const registry = createRegistry();
  for (const d of descriptors) registry.add(d);
  return registry.plan().staff;
}

describe('staff parts around the sessions', () => {
  it('start for the roles they serve, stop at every change of session, and start late when loaded after a login', () => {
    const log = [];
    const part = (feature) => ({
      feature,
      start: ({ user }) => {
        log.push(`start ${feature} ${user.username}`);
        return () => log.push(`stop ${feature}`);
      },
    });
    const features = staffOf([
      { key: 'both', roles: STAFF, staff: true },
      { key: 'admin', roles: ADMIN, staff: true },
      { key: 'late', staff: true },
    ]);
    const parts = matchStaffParts(features, [part('both'), part('admin'), part('late')]);
    const sessions = createStaffSessions({ features });
    sessions.add(new Map([...parts].filter(([key]) => key !== 'late')));
    startSession({ id: 1, username: 'ana', role: 'moderador' });
    sessions.add(new Map([['late', parts.get('late')]]));
    endSession({ reason: 'logout' });
    startSession({ id: 2, username: 'root', role: 'administrador' });
    endSession({ reason: 'logout' });
    assert.deepEqual(log, [
      'start both ana',
      'start late ana',
      'stop both',
      'stop late',
      'start both root',
      'start admin root',
      'start late root',
      'stop both',
      'stop admin',
      'stop late',
    ]);
  });

  it("a panel part: built on its tab's panel per login, loaded by its tab, stopped at logout; events heard meanwhile", () => {
    const log = [];
    const features = staffOf([
      { key: 'users', tab: { id: 'tab-users', panel: 'panel-users', label: 'Usuarios' }, roles: ADMIN, staff: true },
    ]);
    const parts = matchStaffParts(features, [
      {
        feature: 'users',
        panel: (element, { user }) => {
          log.push(`build ${element} ${user.username}`);
          return { load: () => log.push(`load ${user.username}`), stop: () => log.push(`stop ${user.username}`) };
        },
        events: { nueva_intervencion: () => {} },
      },
    ]);
    const sessions = createStaffSessions({
      features,
      panelOf: (f) => `#${f.tab.panel}`,
      listen: (key, events) => {
        log.push(`hear ${key} ${Object.keys(events)}`);
        return () => log.push(`deaf ${key}`);
      },
    });
    sessions.add(parts);
    const load = sessions.tabLoader(features[0]);
    load();
    assert.deepEqual(log, [], 'nothing runs, and the tab loads nothing, without a session');
    startSession({ id: 2, username: 'root', role: 'administrador' });
    load();
    startSession({ id: 3, username: 'otra', role: 'administrador' });
    load();
    endSession({ reason: 'logout' });
    load();
    assert.deepEqual(log, [
      'build #panel-users root',
      'hear users nueva_intervencion',
      'load root',
      'deaf users',
      'stop root',
      'build #panel-users otra',
      'hear users nueva_intervencion',
      'load otra',
      'deaf users',
      'stop otra',
    ]);
  });
});
