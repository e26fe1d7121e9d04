// orbia-realtime: the realtime server on its own, for deployments that run
// it apart from orbia-server (which otherwise hosts it in its own process).
//
//   orbia-realtime [--listen ADDRESS:PORT] [--staff-tokens FILE] [--receipts FILE]
//                  [--cors-origin ORIGINS] [--ping-interval MS] [--ping-timeout MS]
//
// Without --staff-tokens no staff event is honoured. Device presence is only
// logged: the devices list lives with the API's store. Delivery receipts,
// and the commands waiting for machines that are off, are kept in a SQLite
// file of the relay's own (--receipts, else receipts.db in
// ${XDG_DATA_HOME:-~/.local/share}/orbia-realtime), so they outlive a restart.
#include <pthread.h>
#include <signal.h>

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "realtime/realtime_service.h"
#include "realtime/staff_token_file.h"
#include "sqlite_store.h"

namespace {

using namespace orbia;

class LoggedPresence final : public store::DevicePresence {
 public:
  explicit LoggedPresence(realtime::LogSink log) : log_(std::move(log)) {}
  void device_connected(std::string_view id, std::string_view name,
                        std::optional<std::string_view>) override {
    log_("info", {{"event", "device_online"}, {"device_id", id}, {"device_name", name}});
  }
  void device_disconnected(std::string_view id) override {
    log_("info", {{"event", "device_offline"}, {"device_id", id}});
  }

 private:
  realtime::LogSink log_;
};

bool parse_ms(std::string_view text, std::chrono::milliseconds& out) {
  long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v <= 0) return false;
  out = std::chrono::milliseconds(v);
  return true;
}

int usage() {
  std::cerr << "usage: orbia-realtime [--listen ADDRESS:PORT] [--staff-tokens FILE] [--receipts FILE]\n"
               "                      [--cors-origin ORIGINS] [--ping-interval MS] [--ping-timeout MS]\n";
  return 2;
}

std::filesystem::path default_receipts_file() {
  std::filesystem::path dir;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    dir = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::filesystem::path(home) / ".local" / "share";
  } else {
    dir = std::filesystem::current_path();
  }
  return dir / "orbia-realtime" / "receipts.db";
}

// The relay's own store of receipts: who sent which command, what every
// machine displayed. Only its folder's owner may read it.
std::unique_ptr<store::SqliteStore> open_receipts(const std::filesystem::path& file) {
  const auto dir = file.parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }
  store::SqliteOptions options;
  options.connections = 2;  // the relay's one worker thread, and a spare
  return std::make_unique<store::SqliteStore>(file, options);
}

}  // namespace

int main(int argc, char** argv) {
  realtime::RealtimeOptions options;
  std::string tokens_file;
  std::filesystem::path receipts_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--listen" && has_value) {
      const std::string_view v = argv[++i];
      const auto colon = v.rfind(':');
      unsigned short port = 0;
      if (colon == std::string_view::npos) return usage();
      auto [p, ec] = std::from_chars(v.data() + colon + 1, v.data() + v.size(), port);
      if (ec != std::errc() || p != v.data() + v.size()) return usage();
      options.address = std::string(v.substr(0, colon));
      options.port = port;
    } else if (arg == "--staff-tokens" && has_value) {
      tokens_file = argv[++i];
    } else if (arg == "--receipts" && has_value) {
      receipts_file = argv[++i];
    } else if (arg == "--cors-origin" && has_value) {
      options.socket.cors_origin = argv[++i];
    } else if (arg == "--ping-interval" && has_value) {
      if (!parse_ms(argv[++i], options.socket.ping_interval)) return usage();
    } else if (arg == "--ping-timeout" && has_value) {
      if (!parse_ms(argv[++i], options.socket.ping_timeout)) return usage();
    } else {
      return usage();
    }
  }

  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // inherited by every thread

  const auto log = realtime::stderr_log_sink();
  std::unique_ptr<store::SessionResolver> sessions;
  try {
    if (tokens_file.empty()) {
      log("warn", {{"event", "realtime_no_staff_tokens"},
                   {"message", "no --staff-tokens file: staff events will be refused"}});
      sessions = std::make_unique<realtime::NoSessions>();
    } else {
      sessions = std::make_unique<realtime::StaffTokenFile>(tokens_file);
    }
  } catch (const std::exception& e) {
    std::cerr << "orbia-realtime: " << e.what() << '\n';
    return 2;
  }
  LoggedPresence presence(log);
  if (receipts_file.empty()) receipts_file = default_receipts_file();
  std::unique_ptr<store::SqliteStore> receipts;
  try {
    receipts = open_receipts(receipts_file);
  } catch (const std::exception& e) {
    std::cerr << "orbia-realtime: cannot open the receipts file " << receipts_file << ": " << e.what()
              << '\n';
    return 2;
  }
  log("info", {{"event", "realtime_receipts"}, {"file", receipts_file.string()}});

  // Alone, the relay knows no sites (they live with the API): its own file
  // has none, so a target by site is refused; one by workstation works.
  realtime::RealtimeService service(options, *sessions, presence, *receipts, *receipts, log);
  unsigned short port = 0;
  try {
    port = service.start();
  } catch (const std::exception& e) {
    std::cerr << "orbia-realtime: cannot listen on " << options.address << ':' << options.port << ": "
              << e.what() << '\n';
    return 1;
  }
  log("info",
      {{"event", "listening"}, {"service", "realtime"}, {"address", options.address}, {"port", port}});

  int sig = 0;
  sigwait(&stop_signals, &sig);
  log("info", {{"event", "stopping"}, {"signal", sig}});
  service.stop();
  log("info", {{"event", "stopped"}});
  return 0;
}
