#pragma once
// Interventions: a workstation's request (solicitar_intervencion) goes on to
// every staff page as nueva_intervencion, as sent but for any `token`,
// whichever node holds the page.
#include "realtime/relay_core.h"

namespace orbia::realtime {

class Interventions {
 public:
  explicit Interventions(RelayCore& core);

  void solicitar(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);

 private:
  // Sends to this node's staff pages; answers how many.
  std::size_t to_staff(const sio::json& relayed);

  RelayCore& core_;
};

}  // namespace orbia::realtime
