// The workstation's reports about embedded pages until the server has them:
// one per promotion (its latest outcome), so the same news is never queued
// twice, and a report the server already has is not sent again. Saved after
// every change (`save`), bounded to `maxEntries` promotions.
function validState(s) {
  return s && typeof s === 'object' && s.latest && typeof s.latest === 'object';
}

/** `load()` answers the saved state or null; `save(state)` keeps it. */
export function createEmbedReports({ load, save, maxEntries = 200 }) {
  let state = { latest: {} };
  try {
    const saved = load();
    if (validState(saved)) state = saved;
  } catch {
    // An unreadable state is started over.
  }

  return {
    /** A frame's outcome: queued unless it is what the server last heard. */
    note({ promoId, url, estado, motivo }) {
      const id = Number(promoId);
      if (!Number.isInteger(id) || id <= 0 || typeof url !== 'string' || url === '') return;
      const before = state.latest[id];
      if (before && before.url === url && before.estado === estado && before.motivo === motivo) return;
      // A promotion never reported failed has nothing to clear on the server.
      if (!before && estado === 'ok') return;
      state.latest[id] = { url, estado, ...(motivo ? { motivo } : {}), sent: false };
      const ids = Object.keys(state.latest);
      if (ids.length > maxEntries) {
        for (const old of ids.filter((k) => state.latest[k].sent).slice(0, ids.length - maxEntries)) delete state.latest[old];
      }
      save(state);
    },
    /** The reports still to send, as the server takes them. */
    pending() {
      return Object.entries(state.latest)
        .filter(([, r]) => !r.sent)
        .map(([id, r]) => ({ promocion_id: Number(id), url: r.url, estado: r.estado, ...(r.motivo ? { motivo: r.motivo } : {}) }));
    },
    /** The server has these: each is marked sent unless it changed meanwhile. */
    acknowledge(sent) {
      let changed = false;
      for (const s of sent) {
        const r = state.latest[s.promocion_id];
        if (r && !r.sent && r.url === s.url && r.estado === s.estado) {
          r.sent = true;
          changed = true;
        }
      }
      if (changed) save(state);
    },
  };
}
