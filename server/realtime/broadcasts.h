#pragma once
// Broadcasts and their receipts: alerts (enviar_mensaje_global ->
// nuevo_mensaje_global, named by an `id`) and reminders (nuevo_recordatorio
// -> evento_nuevo_recordatorio) from staff go to every page, the sender
// included, and the bound machines they went to are recorded; each
// workstation then reports (recibo_mensaje) when it displayed one and when
// its reading time was complete. A report counts for the device the
// reporting connection is bound to, never for one it names. With a
// `destino` (the alert's own, the reminder's from its record) they go only
// to the workstations it names, and only those count as recipients. Other
// nodes get each broadcast over the bus and deliver it to theirs.
#include "realtime/presence.h"
#include "realtime/receipt_log.h"
#include "realtime/relay_core.h"
#include "realtime/staff_auth.h"
#include "realtime/targets.h"

namespace orbia::realtime {

class Broadcasts {
 public:
  Broadcasts(RelayCore& core, StaffAuth& staff, ReceiptLog& receipts, Targets& targets, Presence& presence);

  void mensaje_global(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);
  void recordatorio(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);
  void recibo_mensaje(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);

 private:
  // Records `message` (an alert), passes the event on to the other nodes,
  // delivers it here, logs it and answers how many pages of this node it reached
  // and, with several nodes, how many machines the other live nodes hold.
  void fan_out(const char* event, const sio::json& body, const Targets::DeviceSet* devices,
               const std::string& message_key, const char* log_event, const store::SessionIdentity& who,
               const sio::Socket& sender, const RelayCore::Ack& ack,
               const store::ReceiptOp* message = nullptr);
  // Sends the event to every page of this node (`devices` null) or to the
  // sockets bound to `devices`, and records the bound devices it went to
  // under `message_key` (when not empty); answers how many pages it reached.
  std::size_t deliver_here(const char* event, const sio::json& body, const Targets::DeviceSet* devices,
                           const std::string& message_key);

  RelayCore& core_;
  StaffAuth& staff_;
  ReceiptLog& receipts_;
  Targets& targets_;
  Presence& presence_;
};

}  // namespace orbia::realtime
