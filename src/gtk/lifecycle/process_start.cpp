#include "process_start.h"

#include <mutex>
#include <string_view>

namespace orbia::lifecycle {
namespace {

struct Start {
  std::optional<std::filesystem::path> executable;
  std::vector<std::string> arguments;
};

std::once_flag once;
Start start;

std::optional<std::filesystem::path> read_executable_link() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || path.empty()) return std::nullopt;
  // After the file was replaced the kernel marks the old inode's name.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return std::filesystem::path(path);
}

void record(int argc, char** argv) {
  std::call_once(once, [&] {
    start.executable = read_executable_link();
    for (int i = 1; i < argc; ++i) start.arguments.emplace_back(argv[i]);
  });
}

}  // namespace

void remember_start(int argc, char** argv) { record(argc, argv); }

std::optional<std::filesystem::path> executable_path() {
  record(0, nullptr);
  return start.executable;
}

std::vector<std::string> program_arguments() {
  record(0, nullptr);
  return start.arguments;
}

}  // namespace orbia::lifecycle
