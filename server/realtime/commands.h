#pragma once
// Remote commands: comando_dispositivo (one machine) and
// comando_global_dispositivos (every machine but the sender's, or with a
// `destino` only the machines it names), from an administrator. Each accepted command is recorded per machine
// with an expiry; a machine that is bound gets ejecutar_comando at once, one that is off when it next
// registers, unless the command expired or a newer one replaced it. The workstation's answer to
// ejecutar_comando is logged and recorded as carried out ({ok: true}) or refused.
//
// With several nodes, a command for a machine this node does not hold is
// recorded as waiting and the other nodes are told; the node that holds the
// machine (now, or when it next registers there) claims it from the store,
// where one claim only can win, and sends it. The sender's answer leaves
// once the command is in the store, and counts the machines that presence
// shows on other live nodes as reached rather than waiting.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "realtime/batch_timer.h"
#include "realtime/blocking_worker.h"
#include "realtime/command_queue.h"
#include "realtime/presence.h"
#include "realtime/receipt_log.h"
#include "realtime/relay_core.h"
#include "realtime/staff_auth.h"
#include "realtime/targets.h"

namespace orbia::realtime {

struct ReceiptOptions {
  // How long a command waits for an offline machine: exit and relaunch only
  // make sense soon after they were sent; update and uninstall still do later.
  std::chrono::seconds short_ttl{600};
  std::chrono::seconds long_ttl{3 * 24 * 3600};
};

class Commands {
 public:
  // Commands still waiting from before a restart keep waiting.
  Commands(RelayCore& core, StaffAuth& staff, ReceiptLog& receipts, Targets& targets, Presence& presence,
           BlockingWorker& worker, boost::asio::io_context& io, ReceiptOptions options);

  void comando_dispositivo(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);
  void comando_global(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);
  // The connection was just bound to `device_id`: what waited for it goes.
  void deliver_held(sio::Socket& s, const std::string& device_id);

  std::size_t held() const { return queue_.size(); }

  // Takes, on the other nodes' word, what waits in the store for machines bound here.
  void claim_for_bound();

 private:
  store::StoredCommand command_for(const std::string& device_id, const std::string& comando,
                                   const store::SessionIdentity& who, bool global, std::int64_t now);
  // Sends `cmd` to its machine when bound, else keeps it for its next
  // registration (replacing an older one still waiting); records it either
  // way. Answers whether it was delivered now.
  bool deliver_or_hold(store::StoredCommand cmd);
  // Several nodes: the commands waiting in the store for these machines,
  // gathered and claimed in one store call per short interval.
  void want_claim(const std::string& device_id);
  void claim_wanted();
  void deliver_claimed(std::vector<store::StoredCommand> claimed);
  // Answers `answer` to the sender once what is recorded so far is stored,
  // and then tells the other nodes (`tell`, unless null). With several nodes,
  // the `held` machines that another live node holds are counted as reached
  // (that node claims and sends the command at once), not as pending.
  void answer_when_written(const RelayCore::Ack& ack, sio::json answer, sio::json tell,
                           std::vector<std::string> held = {});
  // Publishes the held commands' count, for the metrics.
  void note_queue_length();
  // Adds the staff action to the audit log.
  void audit(const sio::Socket& sender, const store::SessionIdentity& who, const char* action,
             const std::string& target, const std::string& comando);
  void send_command(sio::Socket& target, const std::string& comando, const std::string& device_id,
                    const std::string& key);
  void global_fanout(sio::Socket& sender, const std::string& comando, const store::SessionIdentity& who,
                     const std::vector<std::string>& registered, const RelayCore::Ack& ack);
  // A command with a target: to the named workstations only (never the
  // sender's own), now when bound, else when they next register.
  void targeted_fanout(sio::Socket& sender, const std::string& comando, const store::SessionIdentity& who,
                       const Targets::DeviceSet& devices, const RelayCore::Ack& ack);

  RelayCore& core_;
  StaffAuth& staff_;
  ReceiptLog& receipts_;
  Targets& targets_;
  Presence& presence_;
  BlockingWorker& worker_;
  boost::asio::io_context& io_;
  ReceiptOptions options_;
  bool shared_;
  CommandQueue queue_;  // alone: what waits for machines that are off
  std::vector<std::string> to_claim_;
  BatchTimer claim_timer_;
};

}  // namespace orbia::realtime
