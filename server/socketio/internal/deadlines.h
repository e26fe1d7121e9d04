#pragma once
// Many sessions' deadlines of one fixed delay on a single timer. The delay is
// the same for every entry, so entries come due in the order they were added
// and a FIFO replaces a timer (and its pending wait) per session: at tens of
// thousands of idle connections those were a good part of each one's memory.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orbia::sio::detail {

class EngineSession;

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with the generation given to add(); the session ignores a
  // generation it has moved past (the deadline was cancelled or replaced).
  using Action = void (EngineSession::*)(std::uint64_t generation);

  Deadlines(boost::asio::io_context& io, Clock::duration delay, Action action);

  // Runs `action` on `session` once the delay has passed, if it still exists.
  void add(const std::shared_ptr<EngineSession>& session, std::uint64_t generation);
  // Drops every entry and stops the timer, so that a stopped server leaves
  // no work on its io_context.
  void stop();

 private:
  struct Entry {
    Clock::time_point due;
    std::weak_ptr<EngineSession> session;
    std::uint64_t generation;
  };

  void arm();
  // Runs the entries due; answers the sessions it ran them on.
  std::vector<std::shared_ptr<EngineSession>> fire();

  boost::asio::steady_timer timer_;
  Clock::duration delay_;
  Action action_;
  std::deque<Entry> entries_;
  bool armed_ = false;
  bool stopped_ = false;
  std::shared_ptr<void> alive_ = std::make_shared<char>();
};

}  // namespace orbia::sio::detail
