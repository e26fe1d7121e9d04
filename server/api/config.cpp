#include "config.h"

#include "update/minisign.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace orbia::api {

namespace {

using nlohmann::json;

std::filesystem::path default_data_dir(const EnvLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty())
    return std::filesystem::path(*xdg) / "orbia-server";
  if (auto home = env("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share" / "orbia-server";
  return std::filesystem::current_path() / "orbia-data";
}

std::int64_t parse_int(const std::string& name, const std::string& text, std::int64_t min, std::int64_t max) {
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, 10);
  } catch (...) {
    throw ConfigError(name + ": se esperaba un número entero, no \"" + text + "\"");
  }
  if (used != text.size()) throw ConfigError(name + ": se esperaba un número entero, no \"" + text + "\"");
  if (v < min || v > max)
    throw ConfigError(name + ": " + text + " fuera del rango " + std::to_string(min) + ".." +
                      std::to_string(max));
  return v;
}

bool parse_bool(const std::string& name, const std::string& text) {
  if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return false;
  throw ConfigError(name + ": se esperaba true o false, no \"" + text + "\"");
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ',' || c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// One setting, known by its file key and its environment variable.
struct Setting {
  const char* key;
  const char* env;
  std::function<void(Config&, const std::string& name, const std::string& text)> apply;
};

template <typename T>
std::function<void(Config&, const std::string&, const std::string&)> int_setting(T Config::*member,
                                                                                 std::int64_t min,
                                                                                 std::int64_t max) {
  return [=](Config& c, const std::string& name, const std::string& text) {
    c.*member = static_cast<T>(parse_int(name, text, min, max));
  };
}

std::function<void(Config&, const std::string&, const std::string&)> string_setting(
    std::string Config::*member) {
  return [=](Config& c, const std::string&, const std::string& text) { c.*member = text; };
}

const std::vector<Setting>& settings() {
  constexpr std::int64_t kMaxBytes = 1LL << 40;
  static const std::vector<Setting> all = {
      {"listen_address", "ORBIA_LISTEN_ADDRESS", string_setting(&Config::listen_address)},
      {"port", "ORBIA_PORT", int_setting(&Config::port, 0, 65535)},
      {"public_base_url", "ORBIA_PUBLIC_BASE_URL", string_setting(&Config::public_base_url)},
      {"site_root", "ORBIA_SITE_ROOT", string_setting(&Config::site_root)},
      {"data_dir", "ORBIA_DATA_DIR",
       [](Config& c, const std::string&, const std::string& t) { c.data_dir = t; }},
      {"tls_cert_file", "ORBIA_TLS_CERT_FILE", string_setting(&Config::tls_cert_file)},
      {"tls_key_file", "ORBIA_TLS_KEY_FILE", string_setting(&Config::tls_key_file)},
      {"threads", "ORBIA_THREADS", int_setting(&Config::threads, 1, 1024)},
      {"event_loops", "ORBIA_EVENT_LOOPS", int_setting(&Config::event_loops, 0, 1024)},
      {"cors_origins", "ORBIA_CORS_ORIGINS",
       [](Config& c, const std::string&, const std::string& t) { c.cors_origins = split_list(t); }},
      {"trusted_proxies", "ORBIA_TRUSTED_PROXIES",
       [](Config& c, const std::string&, const std::string& t) { c.trusted_proxies = split_list(t); }},
      {"metrics_enabled", "ORBIA_METRICS_ENABLED",
       [](Config& c, const std::string& n, const std::string& t) { c.metrics_enabled = parse_bool(n, t); }},
      {"metrics_listen_address", "ORBIA_METRICS_LISTEN_ADDRESS",
       string_setting(&Config::metrics_listen_address)},
      {"metrics_port", "ORBIA_METRICS_PORT", int_setting(&Config::metrics_port, 0, 65535)},
      {"realtime_enabled", "ORBIA_REALTIME_ENABLED",
       [](Config& c, const std::string& n, const std::string& t) { c.realtime_enabled = parse_bool(n, t); }},
      {"realtime_listen_address", "ORBIA_REALTIME_LISTEN_ADDRESS",
       string_setting(&Config::realtime_listen_address)},
      {"realtime_port", "ORBIA_REALTIME_PORT", int_setting(&Config::realtime_port, 0, 65535)},
      {"realtime_receipts", "ORBIA_REALTIME_RECEIPTS",
       [](Config& c, const std::string& n, const std::string& t) { c.realtime_receipts = parse_bool(n, t); }},
      {"command_ttl_short_seconds", "ORBIA_COMMAND_TTL_SHORT_SECONDS",
       int_setting(&Config::command_ttl_short_seconds, 1, 30LL * 24 * 3600)},
      {"command_ttl_long_seconds", "ORBIA_COMMAND_TTL_LONG_SECONDS",
       int_setting(&Config::command_ttl_long_seconds, 1, 30LL * 24 * 3600)},
      {"node_name", "ORBIA_NODE_NAME", string_setting(&Config::node_name)},
      {"presence_timeout_seconds", "ORBIA_PRESENCE_TIMEOUT_SECONDS",
       int_setting(&Config::presence_timeout_seconds, 3, 3600)},
      {"max_promotion_image_bytes", "ORBIA_MAX_PROMOTION_IMAGE_BYTES",
       int_setting(&Config::max_promotion_image_bytes, 1, kMaxBytes)},
      {"max_broadcast_image_bytes", "ORBIA_MAX_BROADCAST_IMAGE_BYTES",
       int_setting(&Config::max_broadcast_image_bytes, 1, kMaxBytes)},
      {"max_ticket_photo_bytes", "ORBIA_MAX_TICKET_PHOTO_BYTES",
       int_setting(&Config::max_ticket_photo_bytes, 1, kMaxBytes)},
      {"max_release_package_bytes", "ORBIA_MAX_RELEASE_PACKAGE_BYTES",
       int_setting(&Config::max_release_package_bytes, 1, kMaxBytes)},
      {"max_form_bytes", "ORBIA_MAX_FORM_BYTES", int_setting(&Config::max_form_bytes, 1024, kMaxBytes)},
      {"max_image_pixels", "ORBIA_MAX_IMAGE_PIXELS", int_setting(&Config::max_image_pixels, 1, kMaxBytes)},
      {"display_image_max_side", "ORBIA_DISPLAY_IMAGE_MAX_SIDE",
       int_setting(&Config::display_image_max_side, 64, 16384)},
      {"link_check_enabled", "ORBIA_LINK_CHECK_ENABLED",
       [](Config& c, const std::string& n, const std::string& t) {
         c.link_check_enabled = parse_bool(n, t);
       }},
      {"link_check_timeout_ms", "ORBIA_LINK_CHECK_TIMEOUT_MS",
       int_setting(&Config::link_check_timeout_ms, 100, 30000)},
      {"link_check_allow_loopback", "ORBIA_LINK_CHECK_ALLOW_LOOPBACK",
       [](Config& c, const std::string& n, const std::string& t) {
         c.link_check_allow_loopback = parse_bool(n, t);
       }},
      {"session_ttl_seconds", "ORBIA_SESSION_TTL_SECONDS",
       int_setting(&Config::session_ttl_seconds, 1, 10LL * 365 * 24 * 3600)},
      {"throttle_free_failures", "ORBIA_THROTTLE_FREE_FAILURES",
       int_setting(&Config::throttle_free_failures, 0, 1000)},
      {"throttle_base_delay_ms", "ORBIA_THROTTLE_BASE_DELAY_MS",
       int_setting(&Config::throttle_base_delay_ms, 1, 24LL * 3600 * 1000)},
      {"update_public_key", "ORBIA_UPDATE_PUBLIC_KEY", string_setting(&Config::update_public_key)},
      {"store", "ORBIA_STORE", string_setting(&Config::store)},
      {"postgresql_url", "ORBIA_POSTGRESQL_URL", string_setting(&Config::postgresql_url)},
      {"throttle_max_delay_ms", "ORBIA_THROTTLE_MAX_DELAY_MS",
       int_setting(&Config::throttle_max_delay_ms, 1, 7LL * 24 * 3600 * 1000)},
  };
  return all;
}

std::string json_scalar_text(const std::string& key, const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_array()) {
    std::string out;
    for (const auto& item : v) {
      if (!item.is_string()) throw ConfigError(key + ": la lista debe contener textos");
      if (!out.empty()) out += ',';
      out += item.get<std::string>();
    }
    return out;
  }
  throw ConfigError(key + ": tipo de valor no admitido");
}

void normalise_and_check(Config& c) {
  while (c.site_root.size() > 1 && c.site_root.back() == '/') c.site_root.pop_back();
  if (c.site_root == "/") c.site_root.clear();
  if (!c.site_root.empty() && c.site_root.front() != '/') c.site_root.insert(c.site_root.begin(), '/');
  for (char ch : c.site_root) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '/' || ch == '-' || ch == '_' || ch == '.';
    if (!ok) throw ConfigError("site_root: carácter no admitido en \"" + c.site_root + "\"");
  }
  while (!c.public_base_url.empty() && c.public_base_url.back() == '/') c.public_base_url.pop_back();
  if (!c.public_base_url.empty() && c.public_base_url.rfind("http://", 0) != 0 &&
      c.public_base_url.rfind("https://", 0) != 0)
    throw ConfigError("public_base_url: debe empezar por http:// o https://");
  if (c.tls_cert_file.empty() != c.tls_key_file.empty())
    throw ConfigError("tls_cert_file y tls_key_file se configuran juntos");
  if (c.cors_origins.empty()) throw ConfigError("cors_origins: la lista está vacía");
  // The counters name scripts and load, nothing secret, but they are for
  // the machine's own monitoring agent, not for the network.
  if (c.metrics_listen_address != "127.0.0.1" && c.metrics_listen_address != "::1" &&
      c.metrics_listen_address != "localhost")
    throw ConfigError("metrics_listen_address: solo se admite una dirección local (127.0.0.1 o ::1), no \"" +
                      c.metrics_listen_address + "\"");
  if (c.throttle_max_delay_ms < c.throttle_base_delay_ms)
    throw ConfigError("throttle_max_delay_ms es menor que throttle_base_delay_ms");
  if (c.node_name.size() > 32 ||
      c.node_name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789-_") != std::string::npos)
    throw ConfigError("node_name: hasta 32 letras sin acentos, cifras, \"-\" o \"_\"");
  if (c.store != "sqlite" && c.store != "postgresql")
    throw ConfigError("store: se esperaba \"sqlite\" o \"postgresql\", no \"" + c.store + "\"");
  if (c.store == "postgresql" && c.postgresql_url.empty())
    throw ConfigError("store = postgresql necesita postgresql_url (ORBIA_POSTGRESQL_URL)");
  if (!c.update_public_key.empty()) {
    try {
      update::decode_public_key(c.update_public_key);
    } catch (const update::UpdateError& e) {
      throw ConfigError(std::string("update_public_key: no es una clave pública de minisign en base64 (") +
                        e.what() + ")");
    }
  }
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

Config load_config(const std::optional<std::filesystem::path>& config_file, const EnvLookup& env) {
  Config c;
  c.data_dir = default_data_dir(env);
  if (auto d = env("ORBIA_DATA_DIR"); d && !d->empty()) c.data_dir = *d;

  std::optional<std::filesystem::path> file = config_file;
  if (!file) {
    if (auto f = env("ORBIA_CONFIG"); f && !f->empty()) file = *f;
  }
  bool required = file.has_value();
  if (!file) file = c.data_dir / "config.json";

  std::ifstream in(*file);
  if (in) {
    json doc;
    try {
      doc = json::parse(in);
    } catch (const json::exception& e) {
      throw ConfigError(file->string() + ": JSON no válido: " + e.what());
    }
    if (!doc.is_object()) throw ConfigError(file->string() + ": se esperaba un objeto JSON");
    for (const auto& [key, value] : doc.items()) {
      const Setting* found = nullptr;
      for (const auto& s : settings())
        if (key == s.key) found = &s;
      if (!found) throw ConfigError(file->string() + ": ajuste desconocido \"" + key + "\"");
      found->apply(c, key, json_scalar_text(key, value));
    }
  } else if (required) {
    throw ConfigError("no se puede leer el archivo de configuración " + file->string());
  }

  for (const auto& s : settings()) {
    if (auto v = env(s.env)) s.apply(c, s.env, *v);
  }
  normalise_and_check(c);
  return c;
}

void settle_public_base_url(Config& config, int bound_port) {
  if (!config.public_base_url.empty()) return;
  std::string host = config.listen_address;
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  if (host == "::") host = "[::1]";
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const bool tls = !config.tls_cert_file.empty();
  config.public_base_url =
      std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(bound_port);
}

}  // namespace orbia::api
