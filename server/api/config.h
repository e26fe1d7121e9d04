// Settings of orbia-server. Defaults make a local run work with no file at
// all; a JSON file and then environment variables override them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbia::api {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Config {
  // HTTP API
  std::string listen_address = "127.0.0.1";
  int port = 47880;  // 0 picks a free port
  // Where clients reach this server, without the site root. Empty: derived
  // from the listen address and the port actually bound.
  std::string public_base_url;
  std::string site_root = "/orbia";
  std::filesystem::path data_dir;
  std::string tls_cert_file;  // both set: HTTPS
  std::string tls_key_file;
  int threads = 16;
  // Threads moving bytes on the API's connections; 0: one per core.
  int event_loops = 0;
  std::vector<std::string> cors_origins = {"*"};
  // Addresses of reverse proxies in front of the API. Only a request that
  // comes from one of them has its X-Forwarded-For read (for the audit log
  // and guessing protection); anyone else could write that header.
  std::vector<std::string> trusted_proxies;

  // Prometheus text at /metrics, on a port of its own that only this
  // machine reaches. Off unless asked for.
  bool metrics_enabled = false;
  std::string metrics_listen_address = "127.0.0.1";
  int metrics_port = 47882;  // 0 picks a free port

  // Realtime (Socket.IO) server started beside the API
  bool realtime_enabled = true;
  std::string realtime_listen_address = "127.0.0.1";
  int realtime_port = 47881;
  // Delivery receipts of commands, alerts and reminders, and how long a
  // command waits for a machine that is off: exit and relaunch a short
  // while, update and uninstall longer.
  bool realtime_receipts = true;
  std::int64_t command_ttl_short_seconds = 600;
  std::int64_t command_ttl_long_seconds = 3LL * 24 * 3600;
  // Several nodes on one PostgreSQL store: this node's name (letters,
  // digits, "-" and "_"; its realtime session ids start with it, which is
  // how the proxy sends a client back to the node that holds its session),
  // and how long the workstations of a node that stopped beating still show
  // online.
  std::string node_name;
  std::int64_t presence_timeout_seconds = 15;

  // Upload limits, in bytes
  std::uint64_t max_promotion_image_bytes = 50ULL * 1024 * 1024;
  std::uint64_t max_broadcast_image_bytes = 20ULL * 1024 * 1024;
  std::uint64_t max_ticket_photo_bytes = 5ULL * 1024 * 1024;
  std::uint64_t max_release_package_bytes = 256ULL * 1024 * 1024;
  std::uint64_t max_form_bytes = 1024 * 1024;  // requests without files
  std::uint64_t max_image_pixels = 100'000'000;
  int display_image_max_side = 1920;

  // The check of a promotion's embedded link when it is saved: its whole
  // time (resolving, connecting, redirects, headers) and whether it may
  // reach this machine's own loopback addresses (never in a deployment: only
  // a test suite's local servers live there).
  // Off only where no check can reach anything (test suites that never
  // look at it: their links name outside sites).
  bool link_check_enabled = true;
  std::int64_t link_check_timeout_ms = 4000;
  bool link_check_allow_loopback = false;

  // Sessions and guessing protection
  std::int64_t session_ttl_seconds = 30LL * 24 * 3600;
  int throttle_free_failures = 5;
  std::int64_t throttle_base_delay_ms = 1000;
  std::int64_t throttle_max_delay_ms = 15LL * 60 * 1000;

  // The fleet's update public key, as the widget is built with it (base64
  // of the minisign public-key file). Set: published releases must carry a
  // signature made with its secret key.
  std::string update_public_key;

  // Where the store lives: "sqlite" (a file in the data folder, the
  // default) or "postgresql" (a database several servers may share, named
  // by a libpq connection string or postgresql:// URL; a password is best
  // left to libpq's own ~/.pgpass or PGPASSWORD rather than written here).
  // With PostgreSQL, uploaded files are kept in the database too.
  std::string store = "sqlite";
  std::string postgresql_url;

  std::filesystem::path database_file() const { return data_dir / "orbia.db"; }
  // Files served under <site root>/ and under <site root>/api/.
  std::filesystem::path site_files_dir() const { return data_dir / "site"; }

  std::string api_path() const { return site_root + "/api"; }
  // Absolute URL of the API base once the port is known.
  std::string api_base_url() const { return public_base_url + api_path(); }
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment.
std::optional<std::string> process_env(const std::string& name);

// Builds the configuration: defaults, then the JSON file (`config_file`,
// else ORBIA_CONFIG, else <data dir>/config.json when present), then
// environment variables. Throws ConfigError naming the bad setting.
Config load_config(const std::optional<std::filesystem::path>& config_file, const EnvLookup& env);

// Fills public_base_url when it was left empty, from the bound port.
void settle_public_base_url(Config& config, int bound_port);

}  // namespace orbia::api
