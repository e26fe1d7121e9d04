// One view over the fields of a request, whatever style the page used: query
// string, URL-encoded form, multipart form, or a JSON object in the body
// (read as JSON whatever its content type says). Typed readers answer a
// Spanish 400 for a missing or mistyped field.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http_message.h"

namespace orbia::api {

using Json = nlohmann::ordered_json;

// A refusal that reaches the client as {"success": false, "message": ...}.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class Input {
 public:
  // Throws ApiError(400) when a body that should be JSON is not a JSON object.
  // `req` must outlive the Input.
  static Input parse(const Request& req);

  // The field as text: JSON strings as they are, numbers and booleans
  // written out ("1"/"0" for booleans), arrays and objects as JSON text;
  // JSON null and absent fields give nothing. Text must be valid UTF-8.
  std::optional<std::string> text(std::string_view name) const;

  // Required, trimmed, non-empty, at most `max_chars` characters.
  std::string required_text(std::string_view name, std::size_t max_chars) const;
  // Optional (empty when absent), untrimmed, at most `max_chars` characters.
  std::string optional_text(std::string_view name, std::size_t max_chars) const;
  std::int64_t required_id(std::string_view name) const;
  std::optional<std::int64_t> optional_id(std::string_view name) const;

  // A part of a multipart body, a file or not: the one way handlers read uploads.
  const FormPart* file(std::string_view name) const;

  bool is_json() const { return json_.is_object(); }

 private:
  const Request* req_ = nullptr;
  nlohmann::json json_;
};

// Parses a whole number (surrounding blanks allowed); nothing when it is not one.
std::optional<std::int64_t> parse_int(std::string_view text);
// Parses a finite decimal number; nothing when it is not one.
std::optional<double> parse_number(std::string_view text);

std::string trim(std::string_view s);
// Whether `s` begins with `lower_prefix` (written in lower case) in any letter case.
bool starts_with_ci(std::string_view s, std::string_view lower_prefix);

// The token of an "Authorization: Bearer <token>" header (the scheme in any
// letter case); nothing for another scheme or an empty token.
std::optional<std::string> bearer_token(std::string_view header);
bool valid_utf8(std::string_view s);
std::size_t utf8_length(std::string_view s);

}  // namespace orbia::api
