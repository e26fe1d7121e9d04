#include "update_install.h"

#include <windows.h>
#include <shellapi.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "com_apartment.h"
#include "host_log.h"
#include "text_convert.h"
#include "update/installer_command.h"
#include "update/package.h"

namespace orbia::win32 {
namespace {

using update::UpdateError;

// An installer larger than this is not ours.
constexpr zip_uint64_t kLargestInstaller = 512ull << 20;

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::vector<std::uint8_t> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) throw UpdateError("the update package has an unreadable entry");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  zip_uint64_t done = 0;
  while (done < size) {
    const zip_int64_t n = zip_fread(entry.get(), bytes.data() + done, size - done);
    if (n <= 0) throw UpdateError("the update package is damaged");
    done += static_cast<zip_uint64_t>(n);
  }
  return bytes;
}

// A new file in the temporary folder, named for the update.
std::filesystem::path temporary_file(const wchar_t* extension) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) throw UpdateError("the temporary folder is unknown");
  wchar_t name[MAX_PATH];
  if (!GetTempFileNameW(folder, L"orb", 0, name)) throw UpdateError("cannot create a temporary file");
  std::filesystem::path created(name);
  std::filesystem::path target = created;
  target.replace_extension(extension);
  std::error_code ec;
  std::filesystem::rename(created, target, ec);
  if (ec) {
    std::filesystem::remove(created, ec);
    throw UpdateError("cannot create a temporary file");
  }
  return target;
}

std::filesystem::path write_file(std::span<const std::uint8_t> bytes, const wchar_t* extension) {
  auto path = temporary_file(extension);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw UpdateError("cannot write the update installer to " + narrow(path.wstring()));
  return path;
}

void shell_start(const std::wstring& file, const std::wstring& parameters) {
  const ComApartment com;  // the updater runs on a worker thread
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    throw UpdateError("the update installer could not be started (error " + std::to_string(result) + ")");
  }
}

}  // namespace

std::wstring installer_parameters(std::span<const std::wstring> program_arguments) {
  std::vector<std::string> arguments;
  for (const auto& a : program_arguments) arguments.push_back(narrow(a));
  return widen(update::join_windows_arguments(update::nsis_installer_arguments(arguments)));
}

std::vector<std::uint8_t> installer_in_zip(std::span<const std::uint8_t> zip) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  if (!source) throw UpdateError("the update package could not be read as a ZIP archive");
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw UpdateError("the update package is not a valid ZIP archive: " + why);
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::uint8_t> found;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE) || stat.size < 2) {
      continue;
    }
    if (stat.size > kLargestInstaller) throw UpdateError("the update package is too large when unpacked");
    auto bytes = read_entry(archive.get(), static_cast<zip_uint64_t>(i), stat.size);
    if (update::recognise_package(bytes) != update::PackageKind::WindowsExecutable) continue;
    if (!found.empty()) throw UpdateError("the update package holds more than one installer");
    found = std::move(bytes);
  }
  if (found.empty()) throw UpdateError("the update package holds no Windows installer");
  return found;
}

void start_update(std::span<const std::uint8_t> package, std::span<const std::wstring> program_arguments) {
  switch (update::recognise_package(package)) {
    case update::PackageKind::WindowsExecutable: {
      const auto file = write_file(package, L".exe");
      shell_start(file.wstring(), installer_parameters(program_arguments));
      return;
    }
    case update::PackageKind::Zip: {
      const auto file = write_file(installer_in_zip(package), L".exe");
      shell_start(file.wstring(), installer_parameters(program_arguments));
      return;
    }
    case update::PackageKind::MsiDatabase: {
      const auto file = write_file(package, L".msi");
      wchar_t root[MAX_PATH];
      const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", root, MAX_PATH);
      if (n == 0 || n >= MAX_PATH) throw UpdateError("SYSTEMROOT is not set: msiexec cannot be found");
      const auto msiexec = std::filesystem::path(root) / L"System32" / L"msiexec.exe";
      const auto arguments = update::msi_installer_arguments(narrow(file.wstring()));
      shell_start(msiexec.wstring(), widen(update::join_windows_arguments(arguments)));
      return;
    }
    case update::PackageKind::Unknown: break;
  }
  throw UpdateError("invalid update package: it is neither an installer nor a ZIP archive");
}

}  // namespace orbia::win32
