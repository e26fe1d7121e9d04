// Single instance: the running copy listens on a loopback port; a later start
// that cannot bind it sends the activation line there and ends.
//
// Each client gets exactly one read of at most 64 bytes; the word anywhere in
// it (decoded as UTF-8, invalid sequences replaced) activates. Clients are
// served side by side with a deadline each, so one that connects and stays
// silent or trickles bytes never delays another start's activation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "app_config.h"

namespace orbia::host {

// Whether a client's first read asks for activation.
bool is_activation_request(std::string_view first_read);

class ActivationListener {
 public:
  // Binds and listens on 127.0.0.1:`port` (0 picks a free port). Answers
  // nothing when the port is held, by another copy or by any other program.
  static std::unique_ptr<ActivationListener> bind(std::uint16_t port);

  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves clients until stop(); `on_activate` runs on the serving thread once
  // per activating client. Accept and read errors only drop that client.
  void serve(const std::function<void()>& on_activate,
             std::chrono::milliseconds read_timeout = kActivationReadTimeout);

  // Ends serve() and closes the listening socket before returning, so a new
  // copy of the program can bind the port right after. Any thread; idempotent.
  void stop();

 private:
  ActivationListener(int listen_fd, int wake_fd, std::uint16_t port);
  void close_listener_locked();

  int listen_fd_;
  int wake_fd_;
  std::uint16_t port_;
  std::mutex mutex_;
  std::condition_variable closed_cv_;
  bool serving_ = false;
  std::thread::id serving_thread_;
  bool closed_ = false;
};

// What a second start does: connect to 127.0.0.1:`port`, write the activation
// line completely and close. Answers whether the line went out; the caller
// ends quietly either way.
bool send_activation(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

}  // namespace orbia::host
