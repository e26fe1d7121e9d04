// The updater's GET request (update/http_get.h) over WinHTTP, the system's
// own HTTP client: http and https only, redirects followed as WinHTTP does by
// default (never from https to http), the body capped. The proxy is the
// system's: the automatic settings (the user's, a PAC script, WPAD) where
// Windows has them, else the machine's default; a proxy that asks for
// credentials gets the logged-on user's.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

#include "http_get_winhttp.h"

#include "app_config.h"
#include "proxy_logon.h"
#include "text_convert.h"
#include "update/http_get.h"

namespace orbia::update {
namespace {

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

[[noreturn]] void fail(const std::string& what) {
  throw UpdateError(what + " (error " + std::to_string(GetLastError()) + ")");
}

// Sends the request and answers the status; a proxy that asks for
// credentials gets the user's own logon once, for the proxy only (never for
// the server, whatever it asks).
DWORD send_through_proxy(HINTERNET req, const std::string& url) {
  for (int logons = 0;; ++logons) {
    if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(req, nullptr)) {
      fail("no answer from " + url);
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      fail("no status in the answer from " + url);
    }
    DWORD supported = 0;
    DWORD first = 0;
    DWORD target = 0;
    if (status == HTTP_STATUS_PROXY_AUTH_REQ) WinHttpQueryAuthSchemes(req, &supported, &first, &target);
    switch (win32::after_answer(status, logons, supported)) {
      case win32::ProxyStep::Done: return status;
      case win32::ProxyStep::Refused:
        throw UpdateError(
            "the proxy refuses the download of " + url +
            (logons > 0 ? " with this user's logon" : ": it asks for a user name and password"));
      case win32::ProxyStep::SendWithLogon:
        // No user name and password: WinHTTP answers with the logged-on
        // user's credentials.
        if (!WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, win32::proxy_logon_scheme(supported),
                                   nullptr, nullptr, nullptr)) {
          fail("cannot answer the proxy for " + url);
        }
        break;
    }
  }
}

}  // namespace

HttpResponse http_get(const HttpRequest& request) { return win32::http_get_through(request, nullptr); }

}  // namespace orbia::update

namespace orbia::win32 {

using update::fail;
using update::HttpRequest;
using update::HttpResponse;
using update::Internet;
using update::UpdateError;

HttpResponse http_get_through(const HttpRequest& request, const std::wstring* named_proxy) {
  const std::wstring url = win32::widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail("invalid address " + request.url);
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    throw UpdateError("only http and https addresses can be fetched: " + request.url);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const std::wstring agent =
      win32::widen(std::string(host::kProductName) + "/" + std::string(host::kVersion));
  Internet session(named_proxy ? WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                             named_proxy->c_str(), WINHTTP_NO_PROXY_BYPASS, 0)
                               : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session && !named_proxy) {
    // Before Windows 8.1 there is no automatic proxy; the system default then.
    session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) fail("cannot start an HTTP session");
  const int connect_ms = static_cast<int>(request.connect_timeout_seconds * 1000);
  const int total_ms = static_cast<int>(request.total_timeout_seconds * 1000);
  WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, total_ms, total_ms);
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) fail("cannot connect to " + request.url);
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  Internet req(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!req) fail("cannot prepare the request to " + request.url);
  const std::wstring accept = L"Accept: " + win32::widen(request.accept);
  if (!request.accept.empty()) {
    WinHttpAddRequestHeaders(req.get(), accept.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
  }
  const DWORD status = update::send_through_proxy(req.get(), request.url);
  HttpResponse response;
  response.status = static_cast<long>(status);
  char buffer[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(req.get(), buffer, sizeof buffer, &read))
      fail("the answer from " + request.url + " broke off");
    if (read == 0) break;
    if (response.body.size() + read > request.max_body_bytes) {
      throw UpdateError("the answer from " + request.url + " is too large");
    }
    response.body.append(buffer, read);
  }
  return response;
}

}  // namespace orbia::win32
