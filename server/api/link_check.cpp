/*
 * Fetches only the headers of a linked page and turns them into nothing, when the page may be
 * framed, or a Spanish sentence for the editor. check_frame_link starts a detached thread with an
 * event loop of its own and waits on a future. On that loop check walks the redirects and calls
 * fetch_once for each address, which resolves, filters and connects, then hands the stream to
 * exchange. Expected failures come back as Failure values; other exceptions reach the completion
 * handler, which logs them. One deadline covers the whole chain, not each hop.
 */
#include "link_check.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url.hpp>
// Boost.URL built into this program (header-only use): no library to link.
#include <boost/url/src.hpp>
#include <future>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "link_rules.h"
#include "log.h"

namespace orbia::api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Counts redirects followed, not requests: the answers of hops 0 to 4 may redirect, and a redirect
// answered at hop 5, the sixth request, ends the check.
constexpr int kMaxRedirects = 5;
// In bytes. A longer header makes the read fail, which fetch_once reports as a site that does not
// answer like a web server.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// A reason the check ended without an answer to judge, already in words.
struct Failure {
  std::string message;
};

// The header lists keep one entry per field, in order of arrival, because a site may send several
// and a single one can refuse. Of several Location fields the last stays.
struct Answer {
  unsigned status = 0;
  std::vector<std::string> x_frame_options;
  std::vector<std::string> csp;
  std::string location;
};

// Bytes are in network order, so b[0] is the first number of the dotted address. Loopback is
// refused here as well, which is why reachable settles it before calling.
bool public_v4(const asio::ip::address_v4& a) {
  const auto b = a.to_bytes();
  if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224)
    return false;                                        // this net, private, loopback, multicast
  // Keeps the top two bits of the second byte, so 64 to 127 match: 100 & 0xC0 is 64, but 128 &
  // 0xC0 is 128.
  if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;  // carrier-grade NAT
  if (b[0] == 169 && b[1] == 254) return false;          // link-local
  // Second byte 16 to 31: 31 & 0xF0 is 16, 32 & 0xF0 is 32.
  if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;  // private
  if (b[0] == 192 && b[1] == 168) return false;          // private
  if (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) return false;  // protocol, documentation
  if (b[0] == 198 && ((b[1] & 0xFE) == 18 || (b[1] == 51 && b[2] == 100)))
    return false;                                             // benchmarking, documentation
  if (b[0] == 203 && b[1] == 0 && b[2] == 113) return false;  // documentation
  return true;
}

// Whether the check may connect to `a`: public unicast only, loopback when
// the settings allow it.
bool reachable(const asio::ip::address& a, bool allow_loopback) {
  // Loopback goes first, as 127.x.x.x, ::1 or ::ffff:127.x.x.x, because the range tests below
  // would refuse it even when the settings allow it.
  if (a.is_loopback() || (a.is_v6() && a.to_v6().is_v4_mapped() &&
                          asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback()))
    return allow_loopback;
  if (a.is_v4()) return public_v4(a.to_v4());
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return public_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  const auto b = v6.to_bytes();
  if (v6.is_unspecified() || v6.is_multicast() || v6.is_link_local() || v6.is_site_local()) return false;
  if ((b[0] & 0xFE) == 0xFC) return false;                                         // unique local
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
  // Top three bits 001, a first byte of 0x20 to 0x3F; whatever lies outside is refused without
  // being listed.
  return (b[0] & 0xE0) == 0x20;                                                    // global unicast
}

std::string target_of(const boost::urls::url_view& u) {
  std::string t(u.encoded_path());
  if (t.empty()) t = "/";
  if (u.has_query()) t += "?" + std::string(u.encoded_query());
  return t;
}

// Serves plain and TLS streams alike. A failed write or read throws system_error, which fetch_once
// catches.
template <class Stream>
asio::awaitable<Answer> exchange(Stream& stream, const boost::urls::url_view& u,
                                 const std::string& host_field) {
  http::request<http::empty_body> req{http::verb::get, target_of(u), 11};
  req.set(http::field::host, host_field);
  req.set(http::field::user_agent, "ORBIA-comprobacion-de-enlaces/1");
  req.set(http::field::accept, "text/html,*/*;q=0.8");
  req.set(http::field::connection, "close");
  co_await http::async_write(stream, req, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  // Tells the parser to expect no body, whatever the header announces, so the page itself is not
  // waited for.
  parser.skip(true);
  co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
  const auto& res = parser.get();
  Answer a;
  a.status = res.result_int();
  for (const auto& f : res) {
    if (beast::iequals(f.name_string(), "x-frame-options"))
      a.x_frame_options.emplace_back(f.value());
    else if (beast::iequals(f.name_string(), "content-security-policy"))
      a.csp.emplace_back(f.value());
    else if (f.name() == http::field::location)
      a.location = std::string(f.value());
  }
  co_return a;
}

asio::awaitable<std::variant<Answer, Failure>> fetch_once(const boost::urls::url_view& u,
                                                          const LinkCheckSettings& s, ssl::context& tls) {
  auto ex = co_await asio::this_coro::executor;
  const bool secure = u.scheme_id() == boost::urls::scheme::https;
  // An IPv6 literal loses its brackets for the resolver, while the Host field below keeps them:
  // [::1]:8080 is looked up as ::1.
  std::string host = u.host_type() == boost::urls::host_type::ipv6 ? u.host_ipv6_address().to_string()
                                                                   : std::string(u.host_address());
  if (host.empty()) co_return Failure{"El enlace no tiene un nombre de sitio."};
  const std::string port = u.has_port() ? std::string(u.port()) : (secure ? "443" : "80");
  tcp::resolver resolver(ex);
  boost::system::error_code ec;
  auto found = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || found.empty()) co_return Failure{"No se encontró el sitio del enlace (" + host + ")."};
  // Every address the name has must be allowed: the connection then goes
  // only to these, so the name cannot be made to point elsewhere meanwhile.
  std::vector<tcp::endpoint> endpoints;
  for (const auto& e : found) {
    if (!reachable(e.endpoint().address(), s.allow_loopback))
      co_return Failure{"El enlace apunta a una dirección de red interna; no se comprobó."};
    endpoints.push_back(e.endpoint());
  }
  // The port is repeated only when the link states one, so a default port stays out of the Host
  // field.
  const std::string host_field = u.host_type() == boost::urls::host_type::ipv6
                                     ? std::string(u.encoded_host_and_port())
                                     : host + (u.has_port() ? ":" + port : "");
  beast::tcp_stream tcp_stream(ex);
  co_await tcp_stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Failure{"No se pudo conectar con el sitio del enlace (" + host + ")."};
  try {
    if (!secure) co_return co_await exchange(tcp_stream, u, host_field);
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), tls);
    // The server name goes out in the handshake, so it must be set before it; a server with
    // several sites picks its certificate by it.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()))
      co_return Failure{"No se pudo preparar la conexión segura con el sitio del enlace."};
    stream.set_verify_mode(ssl::verify_peer);
    // verify_peer alone checks the chain of trust; this also requires the certificate to be for
    // this hop's host.
    stream.set_verify_callback(ssl::host_name_verification(host));
    co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Failure{"El sitio del enlace no presentó un certificado válido (" + host + ")."};
    co_return co_await exchange(stream, u, host_field);
  } catch (const boost::system::system_error& e) {
    co_return Failure{"El sitio del enlace no respondió como un servidor web (" + host + ")."};
  }
}

// `url` is taken by value because each redirect rewrites it. `s` and `tls` are references: the
// thread in check_frame_link keeps both alive until its loop is gone.
asio::awaitable<std::optional<std::string>> check(std::string url, const LinkCheckSettings& s,
                                                  ssl::context& tls) {
  boost::urls::url current;
  bool redirected = false;
  for (int hop = 0;; ++hop) {
    // Runs again for each redirect target, so one that leads to ftp: stops here before any
    // connection is made.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || (parsed->scheme_id() != boost::urls::scheme::http &&
                    parsed->scheme_id() != boost::urls::scheme::https))
      co_return std::string(hop == 0 ? "El enlace no es una dirección web válida."
                                     : "El enlace redirige a una dirección que no es web.");
    current = *parsed;
    // Credentials in the address are never sent.
    current.remove_userinfo();
    // Only after a redirect: a link pasted as a sign-in address is judged by its headers like
    // another page.
    if (redirected && is_sign_in_page(current.host_address(), current.encoded_path()))
      co_return "El enlace lleva a una página de inicio de sesión (" + std::string(current.host_address()) +
          "): compártelo como público.";
    auto got = co_await fetch_once(current, s, tls);
    if (auto* f = std::get_if<Failure>(&got)) co_return f->message;
    auto& a = std::get<Answer>(got);
    const bool redirect =
        a.status == 301 || a.status == 302 || a.status == 303 || a.status == 307 || a.status == 308;
    // A redirect status without a Location falls through and is judged as a page.
    if (redirect && !a.location.empty()) {
      if (hop >= kMaxRedirects) co_return std::string("El enlace redirige demasiadas veces.");
      auto ref = boost::urls::parse_uri_reference(a.location);
      if (!ref) co_return std::string("El enlace redirige a una dirección que no es web.");
      boost::urls::url next;
      if (!boost::urls::resolve(current, *ref, next))
        co_return std::string("El enlace redirige a una dirección que no es web.");
      url = std::string(next.buffer());
      redirected = true;
      continue;
    }
    if (a.status >= 400)
      co_return "El enlace respondió con un error (HTTP " + std::to_string(a.status) + ").";
    co_return framing_refusal(a.x_frame_options, a.csp);
  }
}

}  // namespace

std::optional<std::string> check_frame_link(std::string_view url, const LinkCheckSettings& settings) {
  using Outcome = std::optional<std::string>;
  // Rounded up to whole seconds for the message: 4000 ms reads 4, 4500 ms reads 5.
  const auto seconds = std::to_string((settings.timeout.count() + 999) / 1000);
  Outcome late = "El enlace no respondió a tiempo (" + seconds + " s).";
  // On a thread of its own: a name lookup cannot be cancelled, and a resolver
  // that never answers must not hold the save past the limit. The thread
  // owns everything it uses and ends by itself.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answer = promise->get_future();
  std::thread([promise, late, url = std::string(url), settings] {
    // Declared before the loop, so that it outlives what the loop still holds.
    ssl::context tls(ssl::context::tls_client);
    tls.set_default_verify_paths();
    asio::io_context ioc(1);
    // Needs no lock: the handler runs inside run_for, on this same thread.
    bool done = false;
    asio::co_spawn(ioc, check(url, settings, tls), [&](std::exception_ptr e, Outcome r) {
      // Marks the promise as taken, since setting it a second time would throw.
      done = true;
      if (!e) return promise->set_value(std::move(r));
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log_event("error", {{"event", "link_check_failed"}, {"url", url}, {"error", ex.what()}});
      }
      promise->set_value("No se pudo comprobar el enlace.");
    });
    // Returns when the check has finished or the time is up, whichever comes first.
    ioc.run_for(settings.timeout);
    // Set before the loop is destroyed, because its destructor may wait for a lookup still
    // running, and the caller must not wait with it.
    if (!done) promise->set_value(late);
  }).detach();
  // The extra 250 ms let the thread deliver its own outcome at the limit. If it is later still,
  // the caller leaves, and the shared promise stays valid for the thread.
  if (answer.wait_for(settings.timeout + std::chrono::milliseconds(250)) != std::future_status::ready)
    return late;
  return answer.get();
}

}  // namespace orbia::api
