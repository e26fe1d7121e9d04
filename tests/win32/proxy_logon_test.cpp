// The updater's answer to a proxy that asks for credentials, and a download
// through a proxy on Wine's real sockets that asks for a password.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <string>
#include <thread>

#include "activation_socket.h"
#include "http_get_winhttp.h"
#include "proxy_logon.h"

namespace orbia::win32 {
namespace {

TEST(ProxyLogon, AnswersAProxyOnceWithTheUsersOwnLogon) {
  constexpr DWORD negotiate = WINHTTP_AUTH_SCHEME_NEGOTIATE;
  constexpr DWORD ntlm = WINHTTP_AUTH_SCHEME_NTLM;
  constexpr DWORD basic = WINHTTP_AUTH_SCHEME_BASIC;
  constexpr DWORD digest = WINHTTP_AUTH_SCHEME_DIGEST;
  const struct {
    DWORD status;
    int logons_sent;
    DWORD schemes;
    ProxyStep step;
    DWORD scheme;
  } cases[] = {
      {200, 0, 0, ProxyStep::Done, 0},
      {404, 0, 0, ProxyStep::Done, 0},
      {401, 0, ntlm, ProxyStep::Done, ntlm},  // a server's question is never answered
      {407, 0, negotiate | ntlm | basic, ProxyStep::SendWithLogon, negotiate},
      {407, 0, ntlm | basic, ProxyStep::SendWithLogon, ntlm},
      {407, 0, basic | digest, ProxyStep::Refused, 0},  // needs a typed password
      {407, 0, 0, ProxyStep::Refused, 0},
      {407, 1, negotiate, ProxyStep::Refused, negotiate},  // the logon was refused
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after_answer(c.status, c.logons_sent, c.schemes), c.step) << c.status << " " << c.schemes;
    EXPECT_EQ(proxy_logon_scheme(c.schemes), c.scheme) << c.schemes;
  }
}

// A proxy on loopback: a request gets 407 with the given schemes, one that
// carries Proxy-Authorization gets 200 "via".
struct Proxy {
  SOCKET listener = INVALID_SOCKET;
  std::uint16_t port = 0;
  std::string schemes;
  std::atomic<int> requests{0};
  std::atomic<int> authorized{0};
  std::thread thread;

  explicit Proxy(std::string offered) : schemes(std::move(offered)) {
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    EXPECT_EQ(listen(listener, 8), 0);
    thread = std::thread([this] { serve(); });
  }
  ~Proxy() {
    closesocket(listener);
    thread.join();
  }
  void serve() {
    for (;;) {
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string in;
      char buffer[4096];
      for (;;) {
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
          const std::string head = in.substr(0, end);
          in.erase(0, end + 4);
          ++requests;
          std::string answer;
          if (head.find("Proxy-Authorization:") != std::string::npos) {
            ++authorized;
            answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nvia";
          } else {
            answer = "HTTP/1.1 407 Proxy Authentication Required\r\n" + schemes + "Content-Length: 0\r\n\r\n";
          }
          send(client, answer.data(), static_cast<int>(answer.size()), 0);
          if (answer.find("Connection: close") != std::string::npos) break;
          continue;
        }
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        in.append(buffer, static_cast<std::size_t>(got));
      }
      closesocket(client);
    }
  }
};

class ProxyDownload : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(start_winsock()); }
  update::HttpResponse get(const Proxy& proxy) {
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(proxy.port);
    return http_get_through(request, &address);
  }
  update::HttpRequest request{"http://updates.example.invalid/manifest.json", "application/json"};
};

// Answering with the logon needs Windows' own NTLM or Kerberos, which Wine
// has not here: that path is on the manual checklist.
TEST_F(ProxyDownload, AProxyAskingForAPasswordEndsTheDownloadWithItsReason) {
  Proxy proxy("Proxy-Authenticate: Basic realm=\"oficina\"\r\n");
  try {
    get(proxy);
    ADD_FAILURE() << "the download went on";
  } catch (const update::UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("asks for a user name and password"), std::string::npos) << e.what();
  }
  EXPECT_GE(proxy.requests.load(), 1) << "the download went through the proxy";
  EXPECT_EQ(proxy.authorized.load(), 0);
}

}  // namespace
}  // namespace orbia::win32
