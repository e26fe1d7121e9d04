#include "socketio/internal/deadlines.h"

#include "socketio/internal/engine_session.h"

namespace orbia::sio::detail {

Deadlines::Deadlines(boost::asio::io_context& io, Clock::duration delay, Action action)
    : timer_(io), delay_(delay), action_(action) {}

void Deadlines::add(const std::shared_ptr<EngineSession>& session, std::uint64_t generation) {
  if (stopped_) return;
  entries_.push_back(Entry{Clock::now() + delay_, session, generation});
  arm();
}

void Deadlines::stop() {
  stopped_ = true;
  std::deque<Entry>().swap(entries_);
  timer_.cancel();
}

void Deadlines::arm() {
  if (armed_ || entries_.empty()) return;
  armed_ = true;
  timer_.expires_at(entries_.front().due);
  // The wait may complete after this queue is gone (its owner destroyed
  // while the completion was already on its way).
  timer_.async_wait([this, alive = std::weak_ptr<void>(alive_)](boost::system::error_code ec) {
    if (ec || alive.expired()) return;
    armed_ = false;
    // Released after this queue is done with itself: the last reference to
    // a session may be the last one to the server core that owns the queue.
    const auto handled = fire();
  });
}

std::vector<std::shared_ptr<EngineSession>> Deadlines::fire() {
  std::vector<std::shared_ptr<EngineSession>> handled;
  const auto now = Clock::now();
  // An action may add entries (to this queue or another); they are due
  // later than `now`, so the loop ends.
  while (!stopped_ && !entries_.empty() && entries_.front().due <= now) {
    Entry e = std::move(entries_.front());
    entries_.pop_front();
    if (auto s = e.session.lock()) {
      ((*s).*action_)(e.generation);
      handled.push_back(std::move(s));
    }
  }
  arm();
  return handled;
}

}  // namespace orbia::sio::detail
