// What the realtime relay records about deliveries: remote commands (who sent
// which command to which machine, until when it may still be delivered, and
// whether the machine got it and started on it) and broadcast messages
// (which machines displayed an alert or a reminder, and which of them kept it
// on screen for its whole reading time).
//
// The relay decides everything on its own thread and hands the outcome over
// in ordered batches, written in one transaction each, so the store never
// holds up a delivery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit.h"

namespace orbia::store {

struct StoredCommand {
  std::string key;  // the relay's own id of this delivery
  std::string device_id;
  std::string comando;
  std::string sent_by;  // account name of the administrator
  std::optional<std::int64_t> sent_by_id;
  bool global = false;  // part of a command to every machine
  std::int64_t created_ms = 0;
  std::int64_t expires_ms = 0;
  std::optional<std::int64_t> delivered_ms;
};

struct ReceiptOp {
  enum class Kind {
    NewCommand,  // `command` (delivered already when delivered_ms is set); replaces
                 // every older one still waiting for that machine
    Delivered,   // key, at
    Acted,       // key, at: the machine answered that it started on it
    Refused,     // key, at, text: the machine answered that it will not
    Superseded,  // key: a newer command for the same machine replaced it
    Returned,    // key: claimed for a machine that left before it was sent; waiting again
    NewMessage,  // message_key, sender_id, text, at, expires: an alert
    Recipients,  // message_key, devices: the machines it was sent to
    Shown,       // message_key, device_id, at
    Read,        // message_key, device_id, at (implies shown)
    Audit,       // audit: who sent a command or an alert, written with it
  } kind = Kind::Delivered;
  StoredCommand command;
  std::string key;
  std::string text;
  std::int64_t at = 0;
  std::int64_t expires = 0;
  std::optional<std::int64_t> sender_id;
  std::string device_id;
  std::vector<std::string> devices;
  AuditEntry audit;
};

class DeliveryLog {
 public:
  virtual ~DeliveryLog() = default;
  // Applies a batch in order, in one transaction when the store can.
  virtual void apply_receipts(const std::vector<ReceiptOp>& ops) = 0;
  // Commands not delivered yet whose expiry is after `now_ms` (at start).
  virtual std::vector<StoredCommand> pending_commands(std::int64_t now_ms) = 0;
  // Takes the newest command still waiting for `device_id` (not delivered,
  // not replaced, not expired at `now_ms`) and records it delivered at
  // `now_ms`, in one step: of servers that a machine reaches at once (it
  // reconnected elsewhere mid-delivery), one gets the command. Nothing when
  // none waits.
  virtual std::optional<StoredCommand> claim_held_command(const std::string& device_id,
                                                          std::int64_t now_ms) = 0;
  // Every machine recorded by register_device.php.
  virtual std::vector<std::string> registered_device_ids() = 0;
  // Drops what is too old to matter (called now and then).
  virtual void prune_receipts(std::int64_t now_ms) = 0;
};

// Message keys: alerts are named by the relay, reminders by their id.
inline std::string alert_message_key(const std::string& id) { return "a:" + id; }
inline std::string reminder_message_key(std::int64_t id) { return "r:" + std::to_string(id); }

}  // namespace orbia::store
