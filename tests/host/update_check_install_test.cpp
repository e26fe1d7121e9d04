// Checks and installations against a real HTTP server on loopback, with keys
// and signatures from the real minisign tool. A failed installation must
// leave the program file exactly as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "update/install_linux.h"
#include "update/update_offers.h"
#include "update/updater.h"
#include "update_test_support.h"

namespace orbia::update {
namespace {

using namespace orbia::test;
namespace beast = boost::beast;
namespace http = beast::http;

// Serves fixed answers by path and remembers what was asked: one request per
// connection, on Boost.Beast like the product's own server.
class FixtureServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };

  FixtureServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FixtureServer() {
    io_.stop();
    thread_.join();
  }
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::vector<std::string> accepts() const {
    std::lock_guard lock(mutex_);
    return accepts_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  struct Exchange {
    explicit Exchange(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto x = std::make_shared<Exchange>(std::move(socket));
      http::async_read(x->stream, x->buffer, x->request, [this, x](beast::error_code ec, std::size_t) {
        if (ec) return;
        respond(*x);
        http::async_write(x->stream, x->response, [x](beast::error_code, std::size_t) {
          beast::error_code ignored;
          x->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
      });
      accept();
    });
  }

  void respond(Exchange& x) {
    const std::string_view target = x.request.target();
    const std::string path(target.substr(0, target.find('?')));
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    targets_.emplace_back(target);
    accepts_.emplace_back(x.request[http::field::accept]);
    x.response.version(x.request.version());
    x.response.keep_alive(false);
    const auto it = answers_.find(path);
    if (it == answers_.end()) {
      x.response.result(http::status::not_found);
    } else {
      x.response.result(static_cast<http::status>(it->second.status));
      if (!it->second.body.empty()) {
        x.response.set(http::field::content_type, it->second.type);
        x.response.body() = it->second.body;
      }
    }
    x.response.prepare_payload();
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_, targets_, accepts_;
};

// A port nothing listens on: bound without listening, then closed.
std::string closed_address() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/updater.json";
}

struct Outcome {
  bool error = false;
  std::string text;  // error text, or the offered version, or "none"
};

Outcome check(const UpdaterSettings& settings) {
  try {
    const auto update = check_for_update(settings);
    return {false, update ? update->version : "none"};
  } catch (const UpdateError& e) {
    return {true, e.what()};
  }
}

struct UpdateFlow : ::testing::Test {
  static void SetUpTestSuite() {
    key_ = new MinisignKey;
    other_ = new MinisignKey;
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  static MinisignKey* key_;
  static MinisignKey* other_;

  FixtureServer server;
  UpdaterSettings settings{{server.url("/orbia/api/uploads/updater.json")},
                           key_->public_key_base64(),
                           "1.7.1",
                           "linux",
                           "x86_64",
                           ""};

  std::string manifest_for(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version": ")" + version + R"(", "notes": "Novedades", "pub_date": "2026-11-20T12:00:00Z",
               "platforms": {"linux-x86_64": {"url": ")" +
           url + R"(", "signature": ")" + signature + R"("}}})";
  }
};
MinisignKey* UpdateFlow::key_ = nullptr;
MinisignKey* UpdateFlow::other_ = nullptr;

TEST_F(UpdateFlow, CheckOutcomes) {
  const std::string pkg = server.url("/p.zip");
  struct Case {
    const char* what;
    FixtureServer::Answer answer;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"leading v, newer", {200, manifest_for("v1.8.0", pkg, "c2ln")}, {false, "1.8.0"}},
      {"equal version", {200, manifest_for("1.7.1", pkg, "c2ln")}, {false, "none"}},
      {"older version", {200, manifest_for("1.7.0", pkg, "c2ln")}, {false, "none"}},
      {"pre-release of the running version", {200, manifest_for("1.7.1-rc.2", pkg, "c2ln")}, {false, "none"}},
      {"204", {204, ""}, {false, "none"}},
      {"missing target",
       {200, R"({"version": "1.8.0", "platforms": {"windows-x86_64": {"url": ")" + pkg +
                 R"(", "signature": "c2ln"}}})"},
       {true, "the platform `linux-x86_64` was not found on the response `platforms` object"}},
      {"missing target but not newer",
       {200, R"({"version": "1.7.1", "platforms": {"windows-x86_64": {"url": ")" + pkg +
                 R"(", "signature": "c2ln"}}})"},
       {false, "none"}},
      {"top level without signature",
       {200, R"({"version": "1.8.0", "url": ")" + pkg + R"("})"},
       {true, "the `signature` field was not set on the updater response"}},
      {"top level without url",
       {200, R"({"version": "1.8.0", "signature": "c2ln"})"},
       {true, "the `url` field was not set on the updater response"}},
      {"top level complete",
       {200, R"({"version": "2.0.0", "url": ")" + pkg + R"(", "signature": "c2ln"})"},
       {false, "2.0.0"}},
      {"server error", {500, "{}"}, {true, "Could not fetch a valid release JSON from the remote"}},
      {"not found", {404, ""}, {true, "Could not fetch a valid release JSON from the remote"}},
  };
  for (const auto& c : cases) {
    server.answer("/orbia/api/uploads/updater.json", c.answer);
    const Outcome got = check(settings);
    EXPECT_EQ(got.error, c.expected.error) << c.what << ": " << got.text;
    EXPECT_EQ(got.text, c.expected.text) << c.what;
  }
  server.answer("/orbia/api/uploads/updater.json",
                {200, R"({"version": "1.8.0", "url": ")" + pkg +
                          R"(", "signature": "c2ln", "pub_date": "20/11/2026"})"});
  const Outcome bad_date = check(settings);
  EXPECT_TRUE(bad_date.error);
  EXPECT_EQ(bad_date.text.rfind("invalid value for `pub_date`:", 0), 0u) << bad_date.text;
}

TEST_F(UpdateFlow, OfferCarriesDateNotesAndPackage) {
  server.answer("/orbia/api/uploads/updater.json",
                {200, manifest_for("v1.8.0", server.url("/p.zip"), "c2ln")});
  const auto update = check_for_update(settings);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "1.8.0");
  EXPECT_EQ(update->date, "2026-11-20T12:00:00Z");
  EXPECT_EQ(update->notes, "Novedades");
  EXPECT_EQ(update->package.url, server.url("/p.zip"));
  EXPECT_EQ(server.accepts(), std::vector<std::string>{"application/json"});
}

// What may be installed is the offer of the latest check that finished: a
// check still running (the page's own check at start) leaves the previous
// offer installable, and a check that fails leaves nothing.
TEST_F(UpdateFlow, OffersFollowTheLatestFinishedCheck) {
  UpdateOffers offers;
  EXPECT_THROW(offers.offered(), UpdateError);
  server.answer("/orbia/api/uploads/updater.json",
                {200, manifest_for("1.8.0", server.url("/p.zip"), "c2ln")});
  EXPECT_EQ(offers.check(settings)["version"], "1.8.0");
  EXPECT_EQ(offers.offered().version, "1.8.0");

  // A server that takes the connection and never answers, until it closes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  UpdaterSettings silent = settings;
  silent.endpoints = {"http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/updater.json"};
  std::thread slow([&] { EXPECT_THROW(offers.check(silent), UpdateError); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(offers.offered().version, "1.8.0") << "an unfinished check leaves the previous offer";
  ::close(listener);
  slow.join();
  EXPECT_THROW(offers.offered(), UpdateError) << "a failed check leaves nothing to install";
}

TEST_F(UpdateFlow, EndpointMarkersAreFilledIn) {
  settings.endpoints = {server.url("/u/{{target}}/{{arch}}/{{current_version}}.json")};
  server.answer("/u/linux/x86_64/1.7.1.json", {204, ""});
  EXPECT_FALSE(check(settings).error);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/u/linux/x86_64/1.7.1.json"});
}

// The endpoint picks a staged release by the device id: it travels as a
// query value, encoded, beside a query the configured address already has.
TEST_F(UpdateFlow, DeviceIdIsNamedInTheQuery) {
  struct Case {
    std::string endpoint, device_id, target;
  };
  const Case cases[] = {
      {"/updater.json", "", "/updater.json"},
      {"/updater.json", "3f2a-9c", "/updater.json?device_id=3f2a-9c"},
      {"/updater.json?canal=estable", "a b&c=d", "/updater.json?canal=estable&device_id=a%20b%26c%3Dd"},
      {"/updater.json", "equipo ñ", "/updater.json?device_id=equipo%20%C3%B1"},
  };
  for (const auto& c : cases) {
    FixtureServer fresh;
    fresh.answer("/updater.json", {204, ""});
    settings.endpoints = {fresh.url(c.endpoint)};
    settings.device_id = c.device_id;
    EXPECT_FALSE(check(settings).error) << c.device_id;
    EXPECT_EQ(fresh.targets(), std::vector<std::string>{c.target}) << c.device_id;
  }
}

TEST_F(UpdateFlow, EndpointsAreTriedInOrder) {
  struct Case {
    std::vector<std::string> paths;
    Outcome expected;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {{"/bad.json", "/good.json"}, {false, "1.9.0"}, 2},
      {{"/good.json", "/bad.json"}, {false, "1.9.0"}, 1},
      {{"/fail.json", "/bad.json"}, {true, "invalid update manifest:"}, 2},
      {{"/bad.json", "/fail.json"}, {true, "Could not fetch a valid release JSON from the remote"}, 2},
      {{"/none.json", "/good.json"}, {false, "none"}, 1},
      {{"", "/good.json"}, {false, "1.9.0"}, 1},  // "" stands for an unreachable endpoint
      {{"/good.json", ""}, {false, "1.9.0"}, 1},
      {{""}, {true, "Could not fetch a valid release JSON from the remote"}, 0},
  };
  for (const auto& c : cases) {
    FixtureServer fresh;
    fresh.answer("/bad.json", {200, "<html>"});
    fresh.answer("/fail.json", {503, ""});
    fresh.answer("/none.json", {204, ""});
    fresh.answer("/good.json", {200, manifest_for("1.9.0", fresh.url("/p.zip"), "c2ln")});
    settings.endpoints.clear();
    for (const auto& p : c.paths) settings.endpoints.push_back(p.empty() ? closed_address() : fresh.url(p));
    const Outcome got = check(settings);
    EXPECT_EQ(got.error, c.expected.error) << c.paths.size() << " " << got.text;
    EXPECT_EQ(got.text.rfind(c.expected.text, 0), 0u) << got.text;
    EXPECT_EQ(fresh.requests().size(), c.requests) << got.text;
  }
}

struct InstallFixture : UpdateFlow {
  TempFolder folder;
  fs::path program = folder / "orbia-rivevurerer";
  const std::string old_program = fake_program("old version");
  const std::string new_program = fake_program("new version 1.8.0");

  void SetUp() override {
    write_file(program, old_program);
    fs::permissions(program, fs::perms(0750));
  }

  // Check, download, verify and install; the error text or "installed".
  std::string update_with(const std::string& package, const std::string& signature_b64) {
    server.answer("/p.zip", {200, package, "application/zip"});
    server.answer("/orbia/api/uploads/updater.json",
                  {200, manifest_for("1.8.0", server.url("/p.zip"), signature_b64)});
    try {
      const auto update = check_for_update(settings);
      if (!update) return "no update";
      const auto bytes = download_verified_package(*update, settings);
      install_package(bytes, program);
      return "installed";
    } catch (const UpdateError& e) {
      return e.what();
    }
  }
};

TEST_F(InstallFixture, SignedPackageReplacesTheProgramKeepingItsPermissions) {
  const std::string zip = make_zip({{"orbia-rivevurerer", new_program, 0100755}, {"LEEME.txt", "notas"}});
  EXPECT_EQ(update_with(zip, key_->sign_base64(zip)), "installed");
  EXPECT_EQ(read_file(program), new_program);
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
  EXPECT_EQ(server.accepts().back(), "application/octet-stream");
  // Nothing but the program is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(InstallFixture, LegacySignaturesInstallToo) {
  const std::string zip = make_zip({{"bin/orbia-rivevurerer", new_program, 0100755}});
  EXPECT_EQ(update_with(zip, key_->sign_base64(zip, true)), "installed");
  EXPECT_EQ(read_file(program), new_program);
}

TEST_F(InstallFixture, EveryRefusalLeavesTheProgramAsItWas) {
  const std::string zip = make_zip({{"orbia-rivevurerer", new_program, 0100755}});
  std::string tampered = zip;
  tampered[tampered.size() / 2] ^= 1;
  const std::string signature_text = key_->sign(zip);
  const std::string not_zip = "#!/bin/sh\necho hola\n";
  const std::string windows("MZ\x90\x00 installer", 14);
  const std::string zip_of_windows = make_zip({{"setup.exe", windows}});
  const std::string zip_two_programs = make_zip({{"a", fake_program("a")}, {"b", fake_program("b")}});
  const std::string zip_unsafe = make_zip({{"../orbia-rivevurerer", new_program, 0100755}});
  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    const char* error_start;
  };
  const std::vector<Case> cases = {
      {"tampered package", tampered, base64(signature_text), "signature verification failed"},
      {"signed with another key", zip, other_->sign_base64(zip), "the signature was made with another key"},
      {"broken signature text", zip, base64(signature_text.substr(0, 40)),
       "the signature is not a minisign signature"},
      {"signature not base64", zip, "no es base64!", "invalid base64"},
      {"not a package", not_zip, key_->sign_base64(not_zip), "invalid update package"},
      {"a Windows installer", windows, key_->sign_base64(windows),
       "the update package holds a Windows installer"},
      {"ZIP without a Linux program", zip_of_windows, key_->sign_base64(zip_of_windows),
       "the update package holds no Linux program"},
      {"ZIP with two programs", zip_two_programs, key_->sign_base64(zip_two_programs),
       "the update package holds several programs"},
      {"ZIP escaping its folder", zip_unsafe, key_->sign_base64(zip_unsafe),
       "the update package has an unsafe entry path"},
  };
  for (const auto& c : cases) {
    const std::string got = update_with(c.package, c.signature);
    EXPECT_EQ(got.rfind(c.error_start, 0), 0u) << c.what << ": " << got;
    EXPECT_EQ(read_file(program), old_program) << c.what;
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "orbia-rivevurerer")) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << c.what << ": something was left beside the program";
  }
}

TEST_F(InstallFixture, NoKeyMeansNothingIsDownloaded) {
  const std::string zip = make_zip({{"orbia-rivevurerer", new_program, 0100755}});
  settings.public_key = "";
  EXPECT_EQ(update_with(zip, key_->sign_base64(zip)), "no update public key is configured");
  for (const auto& path : server.requests()) EXPECT_NE(path, "/p.zip");
  EXPECT_EQ(read_file(program), old_program);
}

TEST_F(InstallFixture, FailedDownloadIsReportedWithItsStatus) {
  server.answer("/orbia/api/uploads/updater.json",
                {200, manifest_for("1.8.0", server.url("/missing.zip"), "c2ln")});
  const auto update = check_for_update(settings);
  ASSERT_TRUE(update);
  try {
    download_verified_package(*update, settings);
    FAIL() << "downloaded";
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "the update package download failed with HTTP status 404");
  }
}

}  // namespace
}  // namespace orbia::update
