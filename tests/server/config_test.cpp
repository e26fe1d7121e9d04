#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "config.h"

using orbia::api::Config;
using orbia::api::ConfigError;
using orbia::api::load_config;

namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/orbia-config-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

orbia::api::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(Config, DefaultsNeedNoFile) {
  TempDir home;
  Config c = load_config(std::nullopt, env_of({{"HOME", home.path.string()}}));
  EXPECT_EQ(c.listen_address, "127.0.0.1");
  EXPECT_EQ(c.port, 47880);
  EXPECT_EQ(c.site_root, "/orbia");
  EXPECT_EQ(c.data_dir, home.path / ".local/share/orbia-server");
  EXPECT_EQ(c.max_promotion_image_bytes, 50ULL * 1024 * 1024);
  EXPECT_EQ(c.max_ticket_photo_bytes, 5ULL * 1024 * 1024);
  EXPECT_TRUE(c.tls_cert_file.empty());
  orbia::api::settle_public_base_url(c, 47880);
  EXPECT_EQ(c.api_base_url(), "http://127.0.0.1:47880/orbia/api");

  Config x = load_config(std::nullopt, env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}));
  EXPECT_EQ(x.data_dir, std::filesystem::path("/x/orbia-server"));
}

TEST(Config, FileThenEnvironment) {
  TempDir dir;
  const auto file = dir.path / "config.json";
  std::ofstream(file)
      << R"({"port": 8443, "site_root": "/promos/", "public_base_url": "https://promos.example/",
                             "cors_origins": ["orbia://app", "https://panel.example"], "threads": 4})";
  Config c =
      load_config(std::nullopt, env_of({{"ORBIA_DATA_DIR", dir.path.string()}, {"ORBIA_THREADS", "9"}}));
  EXPECT_EQ(c.port, 8443);
  EXPECT_EQ(c.site_root, "/promos");
  EXPECT_EQ(c.threads, 9);  // the environment wins over the file
  EXPECT_EQ(c.api_base_url(), "https://promos.example/promos/api");
  EXPECT_EQ(c.cors_origins, (std::vector<std::string>{"orbia://app", "https://panel.example"}));
  EXPECT_EQ(c.store, "sqlite");

  std::ofstream(file) << R"({"store": "postgresql", "postgresql_url": "postgresql://orbia@db/orbia"})";
  Config pg = load_config(std::nullopt, env_of({{"ORBIA_DATA_DIR", dir.path.string()}}));
  EXPECT_EQ(pg.store, "postgresql");
  EXPECT_EQ(pg.postgresql_url, "postgresql://orbia@db/orbia");
  Config env_pg = load_config(std::nullopt, env_of({{"ORBIA_DATA_DIR", dir.path.string()},
                                                    {"ORBIA_POSTGRESQL_URL", "host=/run/pg dbname=orbia"}}));
  EXPECT_EQ(env_pg.postgresql_url, "host=/run/pg dbname=orbia");
}

TEST(Config, BadSettingsAreNamed) {
  TempDir dir;
  struct Case {
    const char* json;  // nullptr: use env only
    std::map<std::string, std::string> env;
    const char* mentions;
  };
  const Case cases[] = {
      {nullptr, {{"ORBIA_PORT", "80a"}}, "ORBIA_PORT"},
      {nullptr, {{"ORBIA_PORT", "70000"}}, "ORBIA_PORT"},
      {nullptr, {{"ORBIA_REALTIME_ENABLED", "quizá"}}, "ORBIA_REALTIME_ENABLED"},
      {nullptr, {{"ORBIA_PUBLIC_BASE_URL", "ftp://x"}}, "public_base_url"},
      {nullptr, {{"ORBIA_TLS_CERT_FILE", "/c.pem"}}, "tls_key_file"},
      {nullptr, {{"ORBIA_SITE_ROOT", "/a b"}}, "site_root"},
      {R"({"puerto": 1})", {}, "puerto"},
      {R"({"port": "x"})", {}, "port"},
      {R"({"port": 1.5})", {}, "port"},
      {R"([1])", {}, "objeto"},
      {R"({"port": )", {}, "JSON"},
      {nullptr, {{"ORBIA_STORE", "mysql"}}, "store"},
      {nullptr, {{"ORBIA_STORE", "postgresql"}}, "postgresql_url"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env["ORBIA_DATA_DIR"] = dir.path.string();
    std::filesystem::remove(dir.path / "config.json");
    if (c.json) std::ofstream(dir.path / "config.json") << c.json;
    try {
      load_config(std::nullopt, env_of(env));
      ADD_FAILURE() << "accepted: " << (c.json ? c.json : env.begin()->second);
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

TEST(Config, NamedFileMustExist) {
  EXPECT_THROW(load_config(std::filesystem::path("/nonexistent/orbia.json"), env_of({{"HOME", "/tmp"}})),
               ConfigError);
}
