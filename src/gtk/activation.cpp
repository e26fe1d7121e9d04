#include "activation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace orbia::host {
namespace {

// More silent clients than this at once: the oldest is dropped first.
constexpr std::size_t kMaxPendingClients = 32;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, std::string(kActivationAddress).c_str(), &addr.sin_addr);
  return addr;
}

int poll_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, poll_ms(deadline - std::chrono::steady_clock::now()));
    if (n > 0) return (p.revents & events) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool is_activation_request(std::string_view first_read) {
  // Lossy decoding never turns other bytes into ASCII nor splits an ASCII run,
  // but decode anyway so the rule reads as the protocol states it.
  gchar* text = g_utf8_make_valid(first_read.data(), static_cast<gssize>(first_read.size()));
  bool found = std::string_view(text).find(kActivationWord) != std::string_view::npos;
  g_free(text);
  return found;
}

std::unique_ptr<ActivationListener> ActivationListener::bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // Lets a relaunched copy bind while the old connections linger in TIME_WAIT;
  // on Linux it never lets two sockets listen on the same port.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return nullptr;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ActivationListener>(new ActivationListener(fd, wake, ntohs(addr.sin_port)));
}

ActivationListener::ActivationListener(int listen_fd, int wake_fd, std::uint16_t port)
    : listen_fd_(listen_fd), wake_fd_(wake_fd), port_(port) {}

ActivationListener::~ActivationListener() {
  stop();
  ::close(wake_fd_);
}

void ActivationListener::close_listener_locked() {
  if (!closed_) {
    ::close(listen_fd_);
    closed_ = true;
  }
}

void ActivationListener::stop() {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  if (!serving_) {
    close_listener_locked();
    return;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  if (serving_thread_ == std::this_thread::get_id()) return;  // serve() closes on its way out
  closed_cv_.wait(lock, [this] { return closed_; });
}

void ActivationListener::serve(const std::function<void()>& on_activate,
                               std::chrono::milliseconds read_timeout) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || serving_) return;
    serving_ = true;
    serving_thread_ = std::this_thread::get_id();
  }
  using Clock = std::chrono::steady_clock;
  struct Client {
    int fd;
    Clock::time_point deadline;
  };
  std::vector<Client> clients;
  std::vector<pollfd> fds;

  for (;;) {
    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    int timeout = -1;
    auto now = Clock::now();
    for (const Client& c : clients) {
      fds.push_back({c.fd, POLLIN, 0});
      int left = poll_ms(c.deadline - now);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (fds[0].revents & POLLIN) break;

    now = Clock::now();
    int activations = 0;
    // Clients in the same order as their poll entries (index + 2).
    std::vector<Client> still_waiting;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const Client& c = clients[i];
      if (fds[i + 2].revents != 0) {
        char buf[kActivationReadLimit];
        ssize_t got;
        do {
          got = ::recv(c.fd, buf, sizeof buf, 0);
        } while (got < 0 && errno == EINTR);
        if (got > 0 && is_activation_request(std::string_view(buf, static_cast<std::size_t>(got))))
          ++activations;
        ::close(c.fd);
      } else if (now >= c.deadline) {
        ::close(c.fd);
      } else {
        still_waiting.push_back(c);
      }
    }
    clients.swap(still_waiting);

    if (fds[1].revents & POLLIN) {
      for (;;) {
        int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) break;  // drained, or an accept error: either way go on
        if (clients.size() >= kMaxPendingClients) {
          ::close(clients.front().fd);
          clients.erase(clients.begin());
        }
        clients.push_back({c, now + read_timeout});
      }
    }
    for (int i = 0; i < activations; ++i) on_activate();
  }

  for (const Client& c : clients) ::close(c.fd);
  std::lock_guard lock(mutex_);
  close_listener_locked();
  serving_ = false;
  closed_cv_.notify_all();
}

bool send_activation(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback(port);
  bool ok = true;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ok = errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline);
    int err = 0;
    socklen_t len = sizeof err;
    if (ok && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) ok = false;
  }
  std::string_view rest = kActivationLine;
  while (ok && !rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      ok = wait_for(fd, POLLOUT, deadline);
    } else {
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace orbia::host
