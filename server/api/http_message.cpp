/*
 * Header and parameter lookup for a request, and the setters that fill an answer. The lookups and
 * setters share one case-insensitive ordering of header names, and each body setter replaces the
 * whole variant, so an answer holds text, shared text or a file, never two.
 */
#include "http_message.h"

#include <algorithm>

namespace orbia::api {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes compare as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const std::string& first_of(const Headers& headers, std::string_view name) {
  // Static, so the reference returned for an absent header stays valid.
  static const std::string none;
  const auto it = headers.find(name);
  return it == headers.end() ? none : it->second;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

const std::string& Request::header(std::string_view name) const { return first_of(headers, name); }

const std::string* Request::param(std::string_view name) const {
  const auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

void Response::set_header(std::string_view name, std::string value) {
  // The multimap would keep old values beside the new one, so all go first.
  headers.erase(std::string(name));
  headers.emplace(std::string(name), std::move(value));
}

void Response::append_header_token(std::string_view name, std::string_view token) {
  const auto it = headers.find(name);
  // "Vary" holding "Origin" becomes "Origin, Accept-Encoding"; an absent or empty header takes the
  // token alone.
  if (it == headers.end() || it->second.empty()) return set_header(name, std::string(token));
  it->second += ", ";
  it->second += token;
}

const std::string& Response::header(std::string_view name) const { return first_of(headers, name); }

void Response::set_text(std::string text, std::string_view content_type) {
  body = std::move(text);
  set_header("Content-Type", std::string(content_type));
  // A status chosen earlier, such as 404, survives.
  if (status == 0) status = 200;
}

void Response::set_shared(SharedText text, std::string_view content_type) {
  body = std::move(text);
  set_header("Content-Type", std::string(content_type));
  if (status == 0) status = 200;
}

void Response::set_file(std::filesystem::path file, std::string_view content_type) {
  body = std::move(file);
  set_header("Content-Type", std::string(content_type));
  if (status == 0) status = 200;
}

void Response::redirect(std::string location, int redirect_status) {
  // Unlike the body setters, this overwrites a status already set.
  status = redirect_status;
  set_header("Location", std::move(location));
}

bool Response::has_body() const {
  if (const auto* text = std::get_if<std::string>(&body)) return !text->empty();
  if (const auto* shared = std::get_if<SharedText>(&body)) return *shared && !(*shared)->empty();
  // A file counts as a body even if empty: the disk is not consulted.
  return true;
}

}  // namespace orbia::api
