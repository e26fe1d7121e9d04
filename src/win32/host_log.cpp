#include "host_log.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "app_config.h"
#include "uninstaller_search.h"

namespace orbia::win32 {

std::optional<std::filesystem::path> log_file_path() {
  const auto base = local_app_data();
  if (!base) return std::nullopt;
  return *base / std::filesystem::path(std::string(host::kApplicationId)) / L"host.log";
}

void log_line(std::string_view text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  SYSTEMTIME now;
  GetSystemTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02uZ ", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  const std::string line = stamp + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (const auto file = log_file_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    std::ofstream out(*file, std::ios::app | std::ios::binary);
    out << line;
  }
}

}  // namespace orbia::win32
