#include "xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orbia::autostart {
namespace {

namespace fs = std::filesystem;

bool absolute(const std::optional<std::string>& dir) {
  return dir && !dir->empty() && fs::path(*dir).is_absolute();
}

// The escapes of a desktop-entry string value.
std::string string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Environment current_environment() {
  auto get = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  return {get("HOME"), get("XDG_CONFIG_HOME")};
}

std::optional<fs::path> entry_path(const Environment& env) {
  fs::path config;
  if (absolute(env.xdg_config_home)) {
    config = *env.xdg_config_home;
  } else if (absolute(env.home)) {
    config = fs::path(*env.home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "autostart" / kEntryFileName;
}

std::string exec_argument(std::string_view argument) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
  if (quote) out += '"';
  for (const char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';  // field codes start with %
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string entry_text(std::string_view name, const fs::path& executable,
                       std::span<const std::string> arguments) {
  std::string exec = exec_argument(executable.string());
  for (const auto& a : arguments) exec += " " + exec_argument(a);
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << string_value(name) << "\n"
      << "Exec=" << string_value(exec) << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

bool enable(std::string_view name, const fs::path& executable, std::span<const std::string> arguments,
            const Environment& env) {
  const auto path = entry_path(env);
  if (!path) return false;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return false;
  const std::string text = entry_text(name, executable, arguments);
  std::string temp = (path->parent_path() / ("." + path->filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path->c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool disable(const Environment& env) {
  const auto path = entry_path(env);
  std::error_code ec;
  return path && fs::remove(*path, ec);
}

bool is_enabled(const Environment& env) {
  const auto path = entry_path(env);
  if (!path) return false;
  std::ifstream in(*path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

}  // namespace orbia::autostart
