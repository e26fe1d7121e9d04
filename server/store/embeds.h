// Embed health: the server's check of each promotion's embedded link, kept
// from its last save, and the workstations that could not show it.
#pragma once

#include <cstdint>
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

}  // namespace orbia::store
