#include "socketio/server.h"

#include <sys/resource.h>

#include "socketio/internal/core.h"

namespace orbia::sio {

Server::Server(boost::asio::io_context& io, ServerOptions options)
    : core_(std::make_shared<detail::ServerCore>(io, std::move(options))) {}

Server::~Server() { core_->abort_all(); }

Namespace& Server::of(std::string_view name) { return core_->declare(name); }

unsigned short Server::listen(const std::string& address, unsigned short port) {
  return core_->listen(address, port);
}

void Server::close(std::function<void()> on_closed) { core_->close(std::move(on_closed)); }

std::size_t Server::connection_count() const { return core_->session_count(); }

const ServerOptions& Server::options() const { return core_->options(); }

std::uint64_t raise_open_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

}  // namespace orbia::sio
