// The native host's bridge, `window.orbiaHost`, exists only inside the
// widget's own web view. In a plain browser it is absent and every native
// feature quietly does nothing, so every use goes through these guards.

function getHost() {
  const host = typeof window !== 'undefined' ? window.orbiaHost : undefined;
  return host && typeof host === 'object' ? host : null;
}

// The bridge object, or null, when it offers `group.method` (e.g.
// hostOffers('shell', 'open')); `hostOffers('invoke')` for a top-level method.
export function hostOffers(group, method) {
  const host = getHost();
  if (!host) return null;
  if (method === undefined) return typeof host[group] === 'function' ? host : null;
  const part = host[group];
  return part && typeof part[method] === 'function' ? host : null;
}

// Program version as the host reports it, or null without a bridge.
export async function hostVersion() {
  const host = hostOffers('app', 'getVersion');
  return host ? host.app.getVersion() : null;
}

const TEXT_NO_SNAPSHOT = 'Este equipo no puede tomar capturas.';

// A picture of the widget's own web view, as the host takes it:
// { ok: true, imagen: data: URL, tomada_ms } or { ok: false, message }.
export async function hostSnapshot() {
  const host = hostOffers('window', 'snapshot');
  if (!host) return { ok: false, message: TEXT_NO_SNAPSHOT };
  try {
    const shot = await host.window.snapshot();
    if (!shot || typeof shot.imagen !== 'string') return { ok: false, message: TEXT_NO_SNAPSHOT };
    return { ok: true, imagen: shot.imagen, tomada_ms: Number(shot.tomada_ms) || Date.now() };
  } catch (err) {
    console.warn('window.snapshot:', err);
    return { ok: false, message: 'No se pudo tomar la captura del widget en este equipo.' };
  }
}

// Follows whether the user's session is locked: `onChange(locked)` with the
// state at once (when the host can tell) and at every lock and unlock.
// Without a host nothing is ever reported: a browser's page cannot tell.
export function watchSessionLock(onChange) {
  const host = getHost();
  if (!host) return;
  if (hostOffers('session', 'isLocked')) {
    host.session.isLocked().then(
      (locked) => onChange(locked === true),
      () => {}
    );
  }
  if (typeof host.listen === 'function') {
    host.listen('session-locked', () => onChange(true));
    host.listen('session-unlocked', () => onChange(false));
  }
}
