// The workstation's store of counted impressions until the server has them:
// summed per promotion and hour, cut into batches whose id is kept with
// them, so a batch sent again after a lost answer carries the same id and
// the server counts it once. The whole state is saved after every change
// (`save`), bounded: past `maxEntries` the oldest hours are dropped.
const HOUR_MS = 3600 * 1000;

const hourOf = (ms) => Math.floor(ms / HOUR_MS) * (HOUR_MS / 1000);

function emptyState() {
  return { open: {}, batches: [] };
}

function validState(s) {
  return s && typeof s === 'object' && s.open && typeof s.open === 'object' && Array.isArray(s.batches);
}

/**
 * `load()` answers the saved state or null; `save(state)` keeps it; `newId()`
 * makes a batch id.
 */
export function createImpressionBuffer({ load, save, newId, maxEntries = 5000, batchSize = 500 }) {
  let state = emptyState();
  try {
    const saved = load();
    if (validState(saved)) state = saved;
  } catch {
    // An unreadable state is started over rather than blocking the feed.
  }

  const openEntries = () => Object.values(state.open);
  const size = () => openEntries().length + state.batches.reduce((n, b) => n + b.impresiones.length, 0);

  function trim() {
    let excess = size() - maxEntries;
    while (excess > 0 && state.batches.length > 0) {
      const oldest = state.batches[0];
      const drop = Math.min(excess, oldest.impresiones.length);
      oldest.impresiones.splice(0, drop);
      excess -= drop;
      if (oldest.impresiones.length === 0) state.batches.shift();
    }
    if (excess > 0) {
      const keys = Object.keys(state.open).sort((a, b) => state.open[a].hora - state.open[b].hora);
      for (const k of keys.slice(0, excess)) delete state.open[k];
    }
  }

  return {
    /** Adds a count from the view counter. */
    add({ promoId, at, impresiones = 0, segundos = 0 }) {
      const id = Number(promoId);
      if (!Number.isInteger(id) || id <= 0) return;
      const hora = hourOf(at);
      const key = `${id}:${hora}`;
      const e = state.open[key] || (state.open[key] = { promocion_id: id, hora, impresiones: 0, segundos: 0 });
      e.impresiones += impresiones;
      e.segundos = Math.min(3600, e.segundos + segundos);
      trim();
      save(state);
    },
    /**
     * The batch to send next, oldest first, or null when nothing waits. Open
     * counts are cut into a new batch when none waits; an hour cut twice is
     * summed by the server.
     */
    nextBatch() {
      if (state.batches.length === 0) {
        const ready = Object.entries(state.open)
          .filter(([, e]) => e.impresiones > 0 || e.segundos >= 1)
          .sort(([, a], [, b]) => a.hora - b.hora)
          .slice(0, batchSize);
        if (ready.length === 0) return null;
        for (const [k] of ready) delete state.open[k];
        state.batches.push({ lote: newId(), impresiones: ready.map(([, e]) => e) });
        save(state);
      }
      const b = state.batches[0];
      return { lote: b.lote, impresiones: b.impresiones.map((e) => ({ ...e, segundos: Math.round(e.segundos) })) };
    },
    /** The server has the batch: it is forgotten. */
    acknowledge(lote) {
      const before = state.batches.length;
      state.batches = state.batches.filter((b) => b.lote !== lote);
      if (state.batches.length !== before) save(state);
    },
    size,
  };
}
