// The staff features: what runs only while someone is logged in. Each one
// registers itself when its chunk loads:
//
//   registerStaffFeature({
//     name: 'promotions',
//     roles: ['administrador', 'moderador'],    // who gets it
//     start({ user, generation }) { ...; return stop; },
//   });
//
// `start` runs at every login of a role it serves (also when the feature is
// loaded after the login happened) and answers a function that undoes it:
// stops timers and polls, closes dialogs, drops listeners. That function runs
// at logout and at every change of user, before the next `start`.
import { on, SESSION_CHANGED } from '../bus.js';
import { getCurrentUser, getSessionGeneration } from '../state/session.js';

const features = [];
const running = new Map(); // feature -> stop function

function serves(feature, user) {
  return user !== null && (!feature.roles || feature.roles.includes(user.role));
}

function startOne(feature, user, generation) {
  try {
    const stop = feature.start({ user, generation });
    running.set(feature, typeof stop === 'function' ? stop : () => {});
  } catch (err) {
    console.error(`Error al iniciar ${feature.name}:`, err);
  }
}

function stopAll() {
  for (const [feature, stop] of running) {
    try {
      stop();
    } catch (err) {
      console.error(`Error al detener ${feature.name}:`, err);
    }
  }
  running.clear();
}

export function registerStaffFeature(feature) {
  if (!feature || typeof feature.start !== 'function' || !feature.name) {
    throw new TypeError('registerStaffFeature necesita { name, start }');
  }
  features.push(feature);
  const user = getCurrentUser();
  if (serves(feature, user)) startOne(feature, user, getSessionGeneration());
}

// Every session change stops what ran for the old one and starts what the
// new one gets.
on(SESSION_CHANGED, ({ user, generation }) => {
  stopAll();
  for (const feature of features) if (serves(feature, user)) startOne(feature, user, generation);
});
