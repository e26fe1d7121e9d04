#include "request_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orbia::api {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd unnamed_temporary_file(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string pattern = (dir / "subida-XXXXXX").string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) fail("cannot create a temporary file in " + dir.string());
  ::unlink(pattern.c_str());
  return fd;
}

RequestBody::RequestBody(UniqueFd file, std::uint64_t size) : file_(std::move(file)), size_(size) {
  if (size_ == 0) return;
  map_ = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, file_.get(), 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    fail("cannot map an uploaded body of " + std::to_string(size_) + " bytes");
  }
}

RequestBody::~RequestBody() {
  if (map_) ::munmap(map_, size_);
}

void RequestBody::release_pages() const {
  if (map_) ::madvise(map_, size_, MADV_DONTNEED);
}

const FormPart* FormParts::find(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace orbia::api
