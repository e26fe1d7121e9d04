// The updater's GET request (update/http_get.h) over WinHTTP, the system's
// own HTTP client: http and https only, redirects followed as WinHTTP does by
// default (never from https to http), the body capped.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

#include "app_config.h"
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

}  // namespace

HttpResponse http_get(const HttpRequest& request) {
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
  Internet session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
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
  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req.get(), nullptr)) {
    fail("no answer from " + request.url);
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    fail("no status in the answer from " + request.url);
  }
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

}  // namespace orbia::update
