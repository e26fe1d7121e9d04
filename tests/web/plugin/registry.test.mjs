// The feature registry's rules under node: what a descriptor may say, what
// the page gets from a set of them (tabs in order, set-up hooks, the
// start-up steps, the staff parts paired with their features), and the
// mistakes it refuses with an error that names the feature and the fault.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR } from '../../lib/deps.mjs';
import { createRegistry, matchStaffParts, serves } from '../../../web/src/plugin/registry.js';

const EVENTS = ['ejecutar_comando', 'nueva_intervencion'];
const noop = () => {};
const TAB = {
  id: 'tab-reportes',
  panel: 'panel-reportes',
  label: 'Reportes',
  badge: { id: 'reportes-badge', tone: 'alert' },
  administrators: true,
};

// A descriptor with a tab, one with an administrators' panel, one with only
// a page-ready hook, and the start-up steps.
const FEATURES = [
  { key: 'feed', tab: { id: 'tab-chat', panel: 'panel-chat', label: 'Chat Público' }, ready: noop, feedLoader: noop },
  { key: 'reports', tab: TAB, roles: ['administrador'], staff: true },
  {
    key: 'users',
    tab: { id: 'tab-users', panel: 'panel-users', label: 'Usuarios', administrators: true },
    roles: ['administrador'],
    staff: true,
  },
  { key: 'exit', ready: noop },
  { key: 'login', ready: noop, loginRestorer: noop },
  { key: 'notifications', staff: true },
];
const PARTS = [
  { feature: 'reports', start: () => noop, load: noop },
  { feature: 'users', panel: () => ({ load: noop, stop: noop }), events: { nueva_intervencion: noop } },
  { feature: 'notifications', start: () => noop },
];

function registryOf(list) {
  const registry = createRegistry({ serverEvents: EVENTS });
  for (const d of list) registry.add(d);
  return registry;
}

describe('the page gets from its features', () => {
  it('tabs in registration order, set-up hooks, start-up steps and the staff features', () => {
    const plan = registryOf(FEATURES).plan();
    assert.deepEqual(
      plan.tabs.map((t) => [t.id, t.panel, t.administrators]),
      [
        ['tab-chat', 'panel-chat', false],
        ['tab-reportes', 'panel-reportes', true],
        ['tab-users', 'panel-users', true],
      ]
    );
    assert.deepEqual(plan.tabs[1].badge, { id: 'reportes-badge', tone: 'alert' });
    assert.deepEqual(
      plan.readyHooks.map((h) => h.key),
      ['feed', 'exit', 'login']
    );
    assert.equal(plan.feedLoader, FEATURES[0].feedLoader);
    assert.equal(plan.loginRestorer, FEATURES[4].loginRestorer);
    assert.deepEqual(
      plan.staff.map((f) => f.key),
      ['reports', 'users', 'notifications']
    );
    assert.equal(plan.tabOwners.get('tab-users').key, 'users');
  });

  it('each staff part paired with its feature: start and load, a panel, events', () => {
    const plan = registryOf(FEATURES).plan();
    const parts = matchStaffParts(plan.staff, PARTS, { serverEvents: EVENTS });
    assert.deepEqual([...parts.keys()], ['reports', 'users', 'notifications']);
    assert.equal(parts.get('reports').load, PARTS[0].load);
    assert.equal(parts.get('users').panel, PARTS[1].panel);
    assert.deepEqual(Object.keys(parts.get('users').events), ['nueva_intervencion']);
  });

  it('a staff part serves the roles it names, or anyone logged in, never the public view', () => {
    const [, reports, , , , notifications] = registryOf(FEATURES).plan().features;
    const cases = [
      [reports, { role: 'administrador' }, true],
      [reports, { role: 'moderador' }, false],
      [reports, null, false],
      [notifications, { role: 'moderador' }, true],
      [notifications, null, false],
    ];
    for (const [feature, user, expected] of cases) assert.equal(serves(feature, user), expected, `${feature.key} ${user?.role}`);
  });
});

describe('refused with a clear error', () => {
  const one = (d) => [d];
  const cases = [
    [
      'a second feature of the same key',
      [
        { key: 'exit', ready: noop },
        { key: 'exit', ready: noop },
      ],
      /«exit»: ya está registrada/,
    ],
    [
      'a second tab of the same id',
      [
        { key: 'a', tab: TAB },
        { key: 'b', tab: { ...TAB, panel: 'panel-otro', badge: undefined } },
      ],
      /«b»: la pestaña id «tab-reportes» ya es de «a»/,
    ],
    [
      'a second tab on the same panel',
      [
        { key: 'a', tab: TAB },
        { key: 'b', tab: { ...TAB, id: 'tab-otro', badge: undefined } },
      ],
      /«b»: la pestaña panel «panel-reportes» ya es de «a»/,
    ],
    [
      'a second feed loader',
      [
        { key: 'a', feedLoader: noop },
        { key: 'b', feedLoader: noop },
      ],
      /«b»: feedLoader ya lo da «a»/,
    ],
    ['an unknown key in the descriptor', one({ key: 'a', ready: noop, tabs: TAB }), /«a»: clave desconocida «tabs» en el descriptor/],
    ['an unknown key in the tab', one({ key: 'a', tab: { ...TAB, orden: 3 } }), /«a»: clave desconocida «orden» en tab/],
    ['an unknown badge tone', one({ key: 'a', tab: { ...TAB, badge: { id: 'x', tone: 'verde' } } }), /«a»: tab.badge necesita id y tone/],
    [
      'an unknown server event',
      one({ key: 'a', events: { evento_inventado: noop } }),
      /«a»: evento del servidor desconocido «evento_inventado»/,
    ],
    ['a ready that is no function', one({ key: 'a', ready: 'setup' }), /«a»: ready debe ser una función/],
    [
      'roles without a staff part',
      one({ key: 'a', ready: noop, roles: ['administrador'] }),
      /«a»: roles solo tiene sentido con una parte staff/,
    ],
    ['a staff loader instead of true', one({ key: 'a', staff: () => null }), /«a»: staff es true/],
    ['a descriptor that adds nothing', one({ key: 'a' }), /«a»: no aporta nada/],
    ['a key that is no name', one({ key: 'Mis Reportes', ready: noop }), /key debe ser un nombre en minúsculas/],
  ];
  for (const [what, list, message] of cases) {
    it(what, () =>
      assert.throws(
        () => registryOf(list),
        (err) => err instanceof TypeError && message.test(err.message)
      )
    );
  }

  it('a feature registered once the page has started', () => {
    const registry = registryOf([{ key: 'exit', ready: noop }]);
    registry.plan();
    assert.throws(() => registry.add({ key: 'late', ready: noop }), /«late»: registrada después de arrancar la página/);
  });

  const staff = registryOf(FEATURES).plan().staff;
  const partCases = [
    ['a part of no registered feature', [...PARTS, { feature: 'otra', start: noop }], /Parte staff de «otra»: no hay funcionalidad/],
    ['two parts of one feature', [...PARTS, { feature: 'reports', start: noop }], /«reports»: tiene dos partes staff/],
    ['a feature left without its part', PARTS.slice(1), /«reports»: declara staff: true pero no tiene staff.js/],
    ['an unknown key in a part', [{ ...PARTS[0], stop: noop }, ...PARTS.slice(1)], /«reports»: clave desconocida «stop» en la parte staff/],
    [
      'a panel and start in one part',
      [{ ...PARTS[0], panel: noop }, ...PARTS.slice(1)],
      /«reports»: la parte staff usa panel o start\/load, no ambos/,
    ],
    [
      'a panel for a feature without a tab',
      [...PARTS.slice(0, 2), { feature: 'notifications', panel: noop }],
      /«notifications»: panel y load son de una pestaña/,
    ],
  ];
  for (const [what, parts, message] of partCases) {
    it(what, () => assert.throws(() => matchStaffParts(staff, parts, { serverEvents: EVENTS }), message));
  }
});

// The order of src/features.js is the order of the tabs: no other module
// may register a feature first by importing its feature.js.
it('only src/features.js imports the feature.js files, and every one of them', () => {
  const src = path.join(SOURCE_DIR, 'web', 'src');
  const files = fs.readdirSync(src, { recursive: true }).filter((f) => f.endsWith('.js'));
  const descriptors = files
    .filter((f) => path.basename(f) === 'feature.js')
    .map((f) => `./${f.split(path.sep).join('/')}`)
    .sort();
  const importers = files.filter((f) =>
    /from '[^']*feature\.js'|import '[^']*feature\.js'/.test(fs.readFileSync(path.join(src, f), 'utf8'))
  );
  assert.deepEqual(importers, ['features.js']);
  const listed = [...fs.readFileSync(path.join(src, 'features.js'), 'utf8').matchAll(/^import '(\.\/[^']+\/feature\.js)';$/gm)]
    .map((m) => m[1])
    .sort();
  assert.deepEqual(listed, descriptors);
});
