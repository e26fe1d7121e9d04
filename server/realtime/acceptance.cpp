#include "realtime/acceptance.h"

#include "realtime/relay_payload.h"

namespace orbia::realtime {

Acceptance::Acceptance(sio::AckFn ack, sio::json body)
    : state_(std::make_shared<State>(State{.ack = std::move(ack), .body = std::move(body)})) {}

void Acceptance::State::finish() {
  if (!sealed || waiting > 0 || !ack) return;
  if (failed) return payload::not_saved(ack);
  ack(sio::json::array({body}));
}

void Acceptance::wait_written(ReceiptLog& receipts, std::function<void(bool)> then) {
  ++state_->waiting;
  receipts.when_written([state = state_, then = std::move(then)](bool written) {
    if (then) then(written);
    state->failed = state->failed || !written;
    --state->waiting;
    state->finish();
  });
}

void Acceptance::add_elsewhere(Presence& presence, std::optional<std::vector<std::string>> among) {
  if (!state_->ack) return;
  ++state_->waiting;
  presence.count_elsewhere(std::move(among), [state = state_](std::optional<std::size_t> n) {
    if (n) payload::add_reached_elsewhere(state->body, *n);
    --state->waiting;
    state->finish();
  });
}

void Acceptance::send() {
  state_->sealed = true;
  state_->finish();
}

}  // namespace orbia::realtime
