/*
 * Copies a file in 64 KiB chunks into a temporary sibling of the target, then renames that copy
 * over the target. Failed reads, writes and the rename go through `fail`, which turns errno into
 * an UpdateError; one thrown during the copy passes the catch block that deletes the temporary
 * file, while `Fd` closes the descriptors. Permissions and data are settled before the rename
 * makes the copy visible.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace orbia::update {
namespace {

[[noreturn]] void fail(const std::string& what) { throw UpdateError(what + ": " + std::strerror(errno)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A write may take fewer bytes than asked: if 40000 of 65536 go out, the loop continues with the
// remaining 25536.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write the new program");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& replacement) {
  const auto directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  mode_t mode = 0755;
  if (struct stat st; ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  Fd in(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("cannot read " + replacement.string());

  // The same directory means the same filesystem, which rename needs.
  std::string temp = (directory / ("." + target.filename().string() + ".new-XXXXXX")).string();
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) fail("cannot create a file beside " + target.string());
  try {
    std::array<char, 64 * 1024> buffer;
    while (true) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot read " + replacement.string());
      }
      if (n == 0) break;
      write_all(out.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    // mkostemp creates the file readable and writable by its owner only, so without this the
    // program could not be executed.
    if (::fchmod(out.get(), mode) != 0) fail("cannot set the permissions of the new program");
    if (::fsync(out.get()) != 0) fail("cannot flush the new program to disk");
    // Released first, so the destructor does not close the same number again; close can still
    // report a write error.
    if (::close(out.release()) != 0) fail("cannot flush the new program to disk");
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("cannot put the new program in place");
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here leaves a correct file.
  if (Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
    ::fsync(dir.get());
  }
}

}  // namespace orbia::update
