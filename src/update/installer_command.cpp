#include "installer_command.h"

namespace orbia::update {

std::vector<std::string> nsis_installer_arguments(std::span<const std::string> program_arguments,
                                                  std::span<const std::string> extra) {
  std::vector<std::string> out{"/P", "/R", "/NS", "/UPDATE", "/ARGS"};
  out.insert(out.end(), program_arguments.begin(), program_arguments.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<std::string> msi_installer_arguments(const std::string& package_path) {
  return {"/i", package_path, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"};
}

std::string join_windows_arguments(std::span<const std::string> arguments) {
  std::string out;
  for (const std::string& arg : arguments) {
    if (!out.empty()) out += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      out += arg;
      continue;
    }
    // Backslashes are literal unless they precede a quote: double those, and
    // the run before the closing quote.
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
      if (c == '\\') {
        ++backslashes;
      } else if (c == '"') {
        out.append(backslashes * 2 + 1, '\\');
        out += '"';
        backslashes = 0;
      } else {
        out.append(backslashes, '\\');
        out += c;
        backslashes = 0;
      }
    }
    out.append(backslashes * 2, '\\');
    out += '"';
  }
  return out;
}

}  // namespace orbia::update
