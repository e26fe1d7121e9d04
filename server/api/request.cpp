#include "request.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/bounded_json.h"
#include "field_labels.h"

namespace orbia::api {

namespace {

std::string too_long(std::string_view name, std::size_t max_chars) {
  return field_sentence(name, "supera", "superan", " " + std::to_string(max_chars) + " caracteres.");
}

// No text field the page sends comes near this; a part past it is a file
// sent under a text field's name, not text to copy into memory.
constexpr std::size_t kMaxTextPartBytes = 1024 * 1024;

}  // namespace

bool starts_with_ci(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != lower_prefix[i]) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> bearer_token(std::string_view header) {
  constexpr std::string_view scheme = "bearer";
  if (header.size() <= scheme.size() || !starts_with_ci(header, scheme)) return std::nullopt;
  const char gap = header[scheme.size()];
  if (gap != ' ' && gap != '\t') return std::nullopt;
  std::string token = trim(header.substr(scheme.size()));
  if (token.empty()) return std::nullopt;
  return token;
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned c = p[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return std::nullopt;
  return v;
}

std::optional<double> parse_number(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  // strtod also reads hexadecimal and "inf"/"nan" spellings; a form field
  // holds plain decimals only.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  return v;
}

Input Input::parse(const Request& req) {
  Input in;
  in.req_ = &req;
  if (req.method != "POST" || req.body.empty()) return in;
  const std::string& ct = req.header("Content-Type");
  if (starts_with_ci(ct, "multipart/form-data") || starts_with_ci(ct, "application/x-www-form-urlencoded"))
    return in;
  // Any other label (none, text/plain, application/json): the body is JSON.
  JsonRefusal why = JsonRefusal::None;
  auto body = parse_json_bounded(req.body, &why);
  if (why == JsonRefusal::TooDeep)
    throw ApiError(400, "El cuerpo de la solicitud anida demasiados niveles de JSON.");
  if (!body) throw ApiError(400, "El cuerpo de la solicitud no es JSON válido.");
  in.json_ = std::move(*body);
  if (!in.json_.is_object()) throw ApiError(400, "El cuerpo de la solicitud debe ser un objeto JSON.");
  return in;
}

std::optional<std::string> Input::text(std::string_view name) const {
  std::optional<std::string> out;
  const std::string key(name);
  if (json_.is_object()) {
    auto it = json_.find(key);
    if (it != json_.end()) {
      const auto& v = *it;
      if (v.is_null()) return std::nullopt;
      if (v.is_string()) {
        out = v.get<std::string>();
      } else if (v.is_boolean()) {
        out = v.get<bool>() ? "1" : "0";
      } else if (v.is_number_integer()) {
        out = std::to_string(v.get<std::int64_t>());
      } else if (v.is_number_unsigned()) {
        out = std::to_string(v.get<std::uint64_t>());
      } else {
        out = v.dump();
      }
    }
  }
  if (!out && req_) {
    if (const auto* part = file(name)) {
      if (part->bytes.size() > kMaxTextPartBytes)
        throw ApiError(400, field_sentence(name, "supera", "superan", " el tamaño admitido."));
      out = std::string(part->bytes);
    } else if (const auto* value = req_->param(key)) {
      out = *value;
    }
  }
  if (out && !valid_utf8(*out))
    throw ApiError(400, field_sentence(name, "no es", "no son", " texto válido."));
  return out;
}

std::string Input::required_text(std::string_view name, std::size_t max_chars) const {
  auto v = text(name);
  std::string t = v ? trim(*v) : std::string();
  if (t.empty()) throw ApiError(400, field_missing(name));
  if (utf8_length(t) > max_chars) throw ApiError(400, too_long(name, max_chars));
  return t;
}

std::string Input::optional_text(std::string_view name, std::size_t max_chars) const {
  auto v = text(name);
  if (!v) return {};
  if (utf8_length(*v) > max_chars) throw ApiError(400, too_long(name, max_chars));
  return *v;
}

std::int64_t Input::required_id(std::string_view name) const {
  auto v = text(name);
  if (!v || trim(*v).empty()) throw ApiError(400, field_missing(name));
  auto id = parse_int(*v);
  if (!id || *id <= 0)
    throw ApiError(400, field_sentence(name, "debe", "deben", " ser un número entero positivo."));
  return *id;
}

std::optional<std::int64_t> Input::optional_id(std::string_view name) const {
  auto v = text(name);
  if (!v) return std::nullopt;
  std::string t = trim(*v);
  if (t.empty() || t == "null" || t == "0") return std::nullopt;
  auto id = parse_int(t);
  if (!id || *id <= 0)
    throw ApiError(400, field_sentence(name, "debe", "deben", " ser un número entero positivo."));
  return *id;
}

const FormPart* Input::file(std::string_view name) const { return req_ ? req_->form.find(name) : nullptr; }

}  // namespace orbia::api
