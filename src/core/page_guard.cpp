#include "page_guard.h"

#include <algorithm>
#include <cctype>

namespace orbia::host {
namespace {

bool starts_with_scheme(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

bool hands_to_desktop(std::string_view uri) {
  return starts_with_scheme(uri, "https") || starts_with_scheme(uri, "http") ||
         starts_with_scheme(uri, "mailto");
}

bool opens_outside(std::string_view uri, bool user_gesture) { return user_gesture && hands_to_desktop(uri); }

std::string download_path(const std::string& folder, std::string_view suggested_name,
                          const std::function<bool(const std::string&)>& taken) {
  std::string name(suggested_name);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  name.erase(0, name.find_first_not_of(". "));
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) name = "descarga";

  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::string path = dir + name;
  if (!taken(path)) return path;
  const auto dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 2;; ++n) {
    path = dir + stem + " (" + std::to_string(n) + ")" + ext;
    if (!taken(path)) return path;
  }
}

std::chrono::milliseconds RendererRestarts::after_death(Clock::time_point now) {
  if (!last_death_ || now - *last_death_ >= kStableAfter)
    delay_ = kFirstDelay;
  else
    delay_ = std::min(delay_ * 2, kLongestDelay);
  last_death_ = now;
  return delay_;
}

}  // namespace orbia::host
