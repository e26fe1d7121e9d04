// The request a handler reads and the answer it fills: the API's own small
// value types, made once from what the transport parsed and turned back into
// bytes by the transport, so handlers know nothing of the HTTP library below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "request_body.h"

namespace orbia::api {

// Header names compare without letter case, as HTTP says.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// Query parameters and URL-encoded form fields, decoded, in the order sent.
using Params = std::multimap<std::string, std::string, std::less<>>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: the path and query, still encoded
  std::string path;    // decoded
  Params params;       // the query's parameters, then a URL-encoded body's fields
  Headers headers;
  FormParts form;    // a multipart body's parts, text fields included
  std::string body;  // any other body (read as JSON by `Input`)
  std::string remote_addr;
  int remote_port = -1;

  // The first value of that header, empty when absent.
  const std::string& header(std::string_view name) const;
  // The first value of that parameter, or nothing.
  const std::string* param(std::string_view name) const;
};

// An answer's body: text made for it, text shared between answers (the
// cached promotion list: kept alive by each answer that sends it, never
// copied), or a file streamed from disk.
using SharedText = std::shared_ptr<const std::string>;
using ResponseBody = std::variant<std::string, SharedText, std::filesystem::path>;

struct Response {
  int status = 0;  // 0: not decided yet (200 once a body is set)
  Headers headers;
  ResponseBody body;

  // Replaces any value the header had.
  void set_header(std::string_view name, std::string value);
  // Adds `token` to a list header ("Vary"), keeping what it held.
  void append_header_token(std::string_view name, std::string_view token);
  const std::string& header(std::string_view name) const;
  void erase_header(std::string_view name) { headers.erase(std::string(name)); }

  void set_text(std::string text, std::string_view content_type);
  void set_shared(SharedText text, std::string_view content_type);
  void set_file(std::filesystem::path file, std::string_view content_type);
  void redirect(std::string location, int status);

  bool has_body() const;
};

}  // namespace orbia::api
