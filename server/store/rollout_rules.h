// What both backends decide alike about staged rollouts: how a change
// applies to a release (never narrowing it) and how stored results add up.
#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "records.h"

namespace orbia::store::rollout {

// Results by release, state and reason, most frequent reason first. Columns:
// release id, instalada (0/1), motivo, count.
#define ORBIA_UPDATE_TALLY_QUERY                                                                             \
  "SELECT actualizacion_id, instalada, CASE WHEN instalada = 0 THEN motivo ELSE '' END AS m, COUNT(*) AS n " \
  "FROM actualizacion_resultados GROUP BY actualizacion_id, instalada, m ORDER BY actualizacion_id, n DESC, m"

inline void add_tally_row(std::unordered_map<Id, UpdateTally>& out, Id release, bool installed,
                          std::string motivo, std::int64_t n) {
  auto& t = out[release];
  if (installed) {
    t.instaladas += n;
  } else {
    t.fallidas += n;
    t.motivos.emplace_back(std::move(motivo), n);
  }
}

template <typename T>
bool includes_all(const std::vector<T>& wide, const std::vector<T>& narrow) {
  return std::includes(wide.begin(), wide.end(), narrow.begin(), narrow.end());
}

// Applies `change` to `r`; false (and `r` as it was) when it would narrow the
// rollout. A rollout's target adds to its share of the fleet (empty: nobody
// beyond that share), so it widens by naming more.
inline bool apply_change(Release& r, const RolloutChange& change) {
  if (change.porcentaje && *change.porcentaje < r.porcentaje) return false;
  if (change.destino && (!includes_all(change.destino->sedes, r.destino.sedes) ||
                         !includes_all(change.destino->equipos, r.destino.equipos)))
    return false;
  if (change.destino) r.destino = *change.destino;
  if (change.porcentaje) r.porcentaje = *change.porcentaje;
  if (change.estado) r.estado = *change.estado;
  return true;
}

}  // namespace orbia::store::rollout
