// Embed health: the server's check of each promotion's embedded link, kept
// from its last save, and the workstations that could not show it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records.h"

namespace orbia::store {

// A workstation's latest word on one promotion's frame: `failed` with its
// reason, or shown after all (which clears an earlier failure).
struct EmbedReport {
  Id promocion_id = 0;
  std::string url;  // the address the frame loaded
  bool failed = false;
  std::string motivo;
};

struct EmbedHealth {
  Id promocion_id = 0;
  std::string aviso;         // the save's check, empty when it found nothing
  std::int64_t equipos = 0;  // workstations whose last report is a failure
  std::string motivo;        // the reason most of them gave
};

// Gathers the summary from either backend's rows: the warnings, then the
// failure counts per promotion and reason, most frequent reason first.
class EmbedHealthRows {
 public:
  void warning(Id id, std::string aviso) { at(id).aviso = std::move(aviso); }
  void failures(Id id, std::string motivo, std::int64_t count) {
    auto& h = at(id);
    if (h.equipos == 0) h.motivo = std::move(motivo);
    h.equipos += count;
  }
  std::vector<EmbedHealth> take() {
    std::vector<EmbedHealth> out;
    for (auto& [id, h] : rows_) out.push_back(std::move(h));
    return out;
  }

 private:
  EmbedHealth& at(Id id) {
    auto& h = rows_[id];
    h.promocion_id = id;
    return h;
  }
  std::map<Id, EmbedHealth> rows_;
};

}  // namespace orbia::store
