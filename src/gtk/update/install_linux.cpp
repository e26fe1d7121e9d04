// Installing an update on Linux: the new executable from the ZIP package
// replaces the running one in one rename.
#include "install_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "replace_file.h"
#include "update/package.h"

namespace orbia::update {
namespace {

namespace fs = std::filesystem;

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orbia-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw UpdateError("cannot create a temporary folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool file_is_elf(const fs::path& file) {
  std::uint8_t head[4] = {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == sizeof head && is_elf_executable(head);
}

// The program in the package: its only executable, or, among several, the
// one named like the running program.
fs::path choose_program(const std::vector<fs::path>& files, const fs::path& executable) {
  std::vector<fs::path> programs;
  for (const auto& f : files)
    if (file_is_elf(f)) programs.push_back(f);
  if (programs.size() == 1) return programs.front();
  for (const auto& p : programs)
    if (p.filename() == executable.filename()) return p;
  if (programs.empty()) throw UpdateError("the update package holds no Linux program");
  throw UpdateError("the update package holds several programs and none is named " +
                    executable.filename().string());
}

}  // namespace

void install_package(std::span<const std::uint8_t> package, const fs::path& executable) {
  switch (recognise_package(package)) {
    case PackageKind::Zip: break;
    case PackageKind::WindowsExecutable:
    case PackageKind::MsiDatabase:
      throw UpdateError("the update package holds a Windows installer, which cannot run here");
    case PackageKind::Unknown:
      throw UpdateError("invalid update package: it is neither an installer nor a ZIP archive");
  }
  TempDir folder;
  const auto files = extract_zip(package, folder.path());
  replace_file_atomically(executable, choose_program(files, executable));
}

}  // namespace orbia::update
