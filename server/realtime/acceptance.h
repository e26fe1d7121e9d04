#pragma once
// An acceptance that tells only what is true when it leaves: it waits for
// the batch that records the action, when asked (what is acknowledged is
// then never lost with the node), and, with several nodes, for the count of
// the machines that the other live nodes hold among those this node did not
// reach (they count as reached, see relay_payload.h). It leaves once every
// wait asked for is over; a batch that failed is answered as not saved.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "realtime/presence.h"
#include "realtime/receipt_log.h"
#include "socketio/server.h"

namespace orbia::realtime {

class Acceptance {
 public:
  Acceptance(sio::AckFn ack, sio::json body);

  // Waits for what is recorded so far to be in the store; `then` (if any)
  // runs first, with whether it was written, even without an answer to send.
  void wait_written(ReceiptLog& receipts, std::function<void(bool written)> then = {});
  // Adds the machines that other live nodes hold among `among` (of every
  // id without it), unless nobody waits for the answer.
  void add_elsewhere(Presence& presence, std::optional<std::vector<std::string>> among);
  // Sends the answer once the waits asked for so far are over.
  void send();

 private:
  struct State {
    sio::AckFn ack;
    sio::json body;
    int waiting = 0;
    bool sealed = false;
    bool failed = false;
    void finish();
  };
  std::shared_ptr<State> state_;
};

}  // namespace orbia::realtime
