// orbia-server: the deployment's server. Without a sub-command it serves the
// HTTP API (and the realtime server beside it); the sub-commands manage the
// store from a terminal.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup.h"
#include "config.h"
#include "demo.h"
#include "file_store.h"
#include "http_server.h"
#include "images.h"
#include "log.h"
#include "metrics_endpoint.h"
#include "migrate_store.h"
#include "password_prompt.h"
#include "passwords.h"
#include "postgresql/pg_store.h"
#include "realtime/pg_bus.h"
#include "realtime/realtime_service.h"
#include "routes.h"
#include "sqlite_store.h"

namespace {

using namespace orbia;

constexpr const char* kUsage = R"(Uso: orbia-server [--config ARCHIVO] [ORDEN]

Órdenes:
  serve                          sirve la API (orden por omisión)
  create-user NOMBRE --role ROL  crea una cuenta (ROL: administrador o moderador);
                                 la contraseña se lee del terminal o de la entrada
  set-exit-password              fija la contraseña de salida de los equipos
  revoke-sessions NOMBRE         cierra todas las sesiones de una cuenta
  check-store                    comprueba la integridad del almacén
  migrate-store --from sqlite:RUTA --to postgresql:URL
                                 copia un almacén SQLite (filas y archivos) a una
                                 base PostgreSQL vacía y comprueba la copia
  backup ARCHIVO                 copia de seguridad (base de datos y archivos
                                 subidos) en un ZIP, con el servidor en marcha
  restore ARCHIVO                restaura una copia (con el servidor detenido);
                                 los datos actuales se apartan, no se borran
  init-demo                      primer arranque: crea datos de demostración y
                                 muestra una sola vez las contraseñas generadas

Configuración: ORBIA_DATA_DIR, ORBIA_PORT, ORBIA_LISTEN_ADDRESS,
ORBIA_PUBLIC_BASE_URL, ORBIA_TLS_CERT_FILE/ORBIA_TLS_KEY_FILE ... o un archivo
JSON (--config, ORBIA_CONFIG o <carpeta de datos>/config.json). Almacén:
ORBIA_STORE (sqlite o postgresql) y ORBIA_POSTGRESQL_URL.
)";

struct Args {
  std::optional<std::filesystem::path> config_file;
  std::vector<std::string> words;
};

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    if (w == "--config" && i + 1 < argc) {
      a.config_file = argv[++i];
    } else if (w.rfind("--config=", 0) == 0) {
      a.config_file = w.substr(9);
    } else {
      a.words.push_back(w);
    }
  }
  return a;
}

// The audit entry of what an administrator did at this machine's terminal.
store::AuditEntry terminal_entry(const char* action, const std::string& target = {},
                                 const std::string& detail = {}) {
  return {
      .username = "(terminal)", .action = action, .target = target, .detail = detail, .address = "terminal"};
}

// The connection count covers the API's worker threads, the realtime
// relay's writer and a few spare.
std::unique_ptr<store::Store> open_store(const api::Config& config) {
  std::filesystem::create_directories(config.data_dir);
  ::chmod(config.data_dir.c_str(), 0700);
  const auto connections = static_cast<std::size_t>(config.threads) + 4;
  if (config.store == "postgresql") {
    store::PostgresOptions options;
    options.connections = connections;
    options.session_ttl_seconds = config.session_ttl_seconds;
    return std::make_unique<store::PostgresStore>(config.postgresql_url, options);
  }
  store::SqliteOptions options;
  options.connections = connections;
  options.session_ttl_seconds = config.session_ttl_seconds;
  return std::make_unique<store::SqliteStore>(config.database_file(), options);
}

// Stops everything registered when SIGINT or SIGTERM arrives.
class ShutdownOnSignal {
 public:
  ShutdownOnSignal() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Blocked before any other thread starts, so every thread inherits it
    // and only the watcher below ever receives these signals.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  ~ShutdownOnSignal() { finish(); }
  // Returns once the watcher has run every stopper and ended: what they stop
  // may be destroyed only then (the HTTP server's serve() returns while its
  // stop() is still stopping the other loops).
  void finish() {
    if (watcher_.joinable()) {
      ::kill(::getpid(), SIGTERM);  // wakes the watcher if no signal came
      watcher_.join();
    }
  }
  void on_signal(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    stoppers_.push_back(std::move(stop));
  }
  void start() {
    watcher_ = std::thread([this] {
      int sig = 0;
      sigwait(&set_, &sig);
      api::log_event("info", {{"event", "stopping"}, {"signal", sig}});
      std::lock_guard lock(mutex_);
      for (auto& stop : stoppers_) stop();
    });
  }

 private:
  sigset_t set_;
  std::mutex mutex_;
  std::vector<std::function<void()>> stoppers_;
  std::thread watcher_;
};

// Files written just before a crash and never recorded are removed: the
// temporary ".part" files of every area, and finished files no record names.
// Broadcast images are named by no record (an alert is not stored), so only
// their temporary files go.
void sweep_orphan_files(const api::Config& config, store::Store& store) {
  const auto files_owner = api::open_file_store(config, store);
  api::FileStore& files = *files_owner;
  std::set<std::string> known;
  for (const auto& p : store.all_promotion_images()) {
    known.insert(p.webp);
    known.insert(p.original);
    if (!p.miniatura.empty()) known.insert(p.miniatura);
  }
  for (const auto& t : store.list_tickets())
    if (t.foto) known.insert(*t.foto);
  for (const auto& r : store.list_releases()) known.insert(r.archivo);
  const auto recorded = [&](const std::string& rel) { return known.count(rel) > 0; };
  std::size_t swept = 0;
  for (auto area : {api::FileArea::Promotions, api::FileArea::Tickets, api::FileArea::Releases})
    swept += files.sweep(area, recorded, std::chrono::minutes(10));
  swept += files.sweep(
      api::FileArea::Broadcast, [](const std::string&) { return true; }, std::chrono::minutes(10));
  if (swept) api::log_event("info", {{"event", "swept_orphan_files"}, {"count", swept}});
}

// Every open connection holds a descriptor, idle or slow ones included; the
// usual soft limit of 1,024 would refuse clients long before memory runs short.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int serve(api::Config& config) {
  ::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  ShutdownOnSignal shutdown;
  auto store = open_store(config);
  // First, so that the promotion list is rendered while the rest starts.
  api::HttpServer http(config, *store);
  // Several nodes on one PostgreSQL store hear from one another over it;
  // alone, nothing is connected before the realtime server starts.
  std::unique_ptr<realtime::PgBus> bus;
  if (config.store == "postgresql") {
    bus = std::make_unique<realtime::PgBus>(
        config.postgresql_url, config.node_name,
        [](std::string_view level, const nlohmann::json& fields) { api::log_event(level, fields); });
  } else {
    store->reset_presence();
  }

  sweep_orphan_files(config, *store);

  if (bus) {
    http.set_cluster_link(
        {.ready = [&bus] { return bus->connected(); },
         .promotions_changed = [&bus] { bus->publish(realtime::topics::kPromotionsChanged, {}); }});
    bus->listen(
        [&http](const realtime::BusMessage& m) {
          if (m.topic == realtime::topics::kPromotionsChanged) http.invalidate_caches();
        },
        [&http] { http.invalidate_caches(); });
  }
  const int port = http.bind();
  shutdown.on_signal([&http] { http.stop(); });
  std::shared_ptr<app::MetricsEndpoint> scrape;
  if (config.metrics_enabled) {
    scrape = std::make_shared<app::MetricsEndpoint>(config);
    shutdown.on_signal([scrape] { scrape->stop(); });
  }
  api::log_event("info", {{"event", "listening"},
                          {"service", "api"},
                          {"port", port},
                          {"url", config.api_base_url()},
                          {"store", config.store},
                          {"data_dir", config.data_dir.string()}});

  // ---- Realtime (Socket.IO) server, on its own port and thread ---------
  // Staff tokens are checked against the sessions of this store, and device
  // presence and delivery receipts are recorded in it. Shared ownership keeps the signal watcher's
  // stop valid whatever order things end in.
  std::shared_ptr<realtime::RealtimeService> live;
  if (config.realtime_enabled) {
    realtime::RealtimeOptions rt;
    rt.address = config.realtime_listen_address;
    rt.port = static_cast<unsigned short>(config.realtime_port);
    std::string origins;
    for (const auto& o : config.cors_origins) origins += (origins.empty() ? "" : ",") + o;
    rt.socket.cors_origin = origins;
    rt.receipts.short_ttl = std::chrono::seconds(config.command_ttl_short_seconds);
    rt.receipts.long_ttl = std::chrono::seconds(config.command_ttl_long_seconds);
    rt.bus = bus.get();
    rt.presence_timeout = std::chrono::seconds(config.presence_timeout_seconds);
    if (!config.node_name.empty()) rt.socket.sid_prefix = config.node_name + ".";
    if (!config.realtime_receipts) {
      api::log_event("warn",
                     {{"event", "realtime_receipts_always_on"},
                      {"message", "realtime_receipts = false no longer turns delivery receipts off"}});
    }
    live = std::make_shared<realtime::RealtimeService>(
        rt, *store, *store, *store, *store,
        [](std::string_view level, const nlohmann::json& fields) { api::log_event(level, fields); });
    const unsigned short rt_port = live->start();
    shutdown.on_signal([live] { live->stop(); });
    const std::string host = rt.address == "0.0.0.0" || rt.address == "::" ? "127.0.0.1" : rt.address;
    api::log_event("info", {{"event", "listening"},
                            {"service", "realtime"},
                            {"port", rt_port},
                            {"url", "http://" + host + ":" + std::to_string(rt_port)}});
  }

  if (bus) {
    bus->start();
    api::log_event("info",
                   {{"event", "cluster_node"}, {"node", config.node_name}, {"instance", bus->instance()}});
  }
  shutdown.start();
  http.serve();
  shutdown.finish();
  if (live) live->stop();  // before the store it uses goes away
  // Before the service it posts to, and the HTTP server it tells, go away.
  if (bus) bus->stop();
  api::log_event("info", {{"event", "stopped"}});
  return 0;
}

int create_user(api::Config& config, const std::vector<std::string>& words) {
  std::string name, role;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--role" && i + 1 < words.size()) {
      role = words[++i];
    } else if (words[i].rfind("--role=", 0) == 0) {
      role = words[i].substr(7);
    } else if (name.empty()) {
      name = words[i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (name.empty() || (role != "administrador" && role != "moderador")) {
    std::cerr << "create-user necesita un NOMBRE y --role administrador|moderador\n";
    return 2;
  }
  auto password = app::read_new_password("Contraseña para " + name);
  if (!password || password->size() < 8) {
    std::cerr << "La contraseña debe tener al menos 8 caracteres.\n";
    return 1;
  }
  auto store = open_store(config);
  store::Id id = 0;
  const auto hash = api::hash_password(*password);
  auto outcome = store::Outcome::Done;
  store->audited(terminal_entry("usuario_creado", name, "rol " + role),
                 [&] { outcome = store->create_user(name, hash, role, &id); });
  if (outcome == store::Outcome::Conflict) {
    std::cerr << "Ya existe un usuario llamado " << name << ".\n";
    return 1;
  }
  std::cout << "Usuario " << name << " (" << role << ") creado con id " << id << ".\n";
  return 0;
}

int set_exit_password(api::Config& config) {
  auto password = app::read_new_password("Nueva contraseña de salida");
  if (!password || password->size() < 6) {
    std::cerr << "La contraseña de salida debe tener al menos 6 caracteres.\n";
    return 1;
  }
  auto store = open_store(config);
  store->audited(terminal_entry("contrasena_salida"),
                 [&] { api::set_exit_password_hash(*store, *password); });
  std::cout << "Contraseña de salida actualizada.\n";
  return 0;
}

int revoke_sessions(api::Config& config, const std::vector<std::string>& words) {
  if (words.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  auto store = open_store(config);
  auto creds = store->find_credentials(words[1]);
  if (!creds) {
    std::cerr << "No existe el usuario " << words[1] << ".\n";
    return 1;
  }
  const auto n = store->revoke_user_sessions(creds->user.id);
  std::cout << n << " sesiones cerradas.\n";
  return 0;
}

int check_store(api::Config& config) {
  auto store = open_store(config);
  const auto result = store->integrity_check();
  std::cout << result << "\n";
  return result == "ok" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const std::string command = args.words.empty() ? "serve" : args.words[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "--version") {
    std::cout << "orbia-server " ORBIA_VERSION "\n";
    return 0;
  }
  try {
    api::Config config = api::load_config(args.config_file, api::process_env);
    api::init_images(argv[0]);
    if (command == "serve") return serve(config);
    if (command == "create-user") return create_user(config, args.words);
    if (command == "set-exit-password") return set_exit_password(config);
    if (command == "revoke-sessions") return revoke_sessions(config, args.words);
    if (command == "check-store") return check_store(config);
    if (command == "migrate-store") return app::migrate_store(args.words);
    if (command == "backup" || command == "restore") {
      if (args.words.size() != 2) {
        std::cerr << kUsage;
        return 2;
      }
      if (config.store != "sqlite") {
        std::cerr << "backup y restore son para el almacén SQLite; con PostgreSQL use pg_dump y pg_restore "
                     "(véase server/README.md).\n";
        return 2;
      }
      if (command == "backup") return app::backup_store(config, args.words[1]);
      const int restored = app::restore_store(config, args.words[1]);
      // Opening it brings an older copy's schema up to date.
      if (restored == 0) open_store(config)->record_audit(terminal_entry("copia_restaurada", args.words[1]));
      return restored;
    }
    if (command == "init-demo") return app::init_demo(config, *open_store(config));
    std::cerr << "Orden desconocida: " << command << "\n\n" << kUsage;
    return 2;
  } catch (const api::ConfigError& e) {
    std::cerr << "orbia-server: configuración no válida: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    api::log_event("error", {{"event", "fatal"}, {"error", e.what()}});
    return 1;
  }
}
