// A request's body once it has arrived, and the multipart parts handlers
// read from it. A small body is kept in memory; an upload is written to an
// unnamed temporary file in the data folder while it arrives (so its size
// never sits in the process's own memory) and mapped read-only for the
// handlers, whose parts are views into that mapping. Either way a part reads
// the same: name, file name, type and its bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbia::api {

// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A file in `dir` that has no name from the moment it is made: it goes with
// its descriptor, so a crash leaves nothing behind. Throws std::system_error.
UniqueFd unnamed_temporary_file(const std::filesystem::path& dir);

class RequestBody {
 public:
  explicit RequestBody(std::string text) : text_(std::move(text)) {}
  // Maps the `size` bytes written to `file`. Throws std::system_error.
  RequestBody(UniqueFd file, std::uint64_t size);
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;
  ~RequestBody();

  std::string_view view() const {
    return map_ ? std::string_view(static_cast<const char*>(map_), size_) : text_;
  }
  // The text of an in-memory body, moved out.
  std::string take_text() { return std::move(text_); }
  // Lets go of the mapped pages this process has read so far (they stay in
  // the page cache and come back when read again): a parse that walked the
  // whole upload does not keep it all resident.
  void release_pages() const;

 private:
  std::string text_;
  UniqueFd file_;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

// One part of a multipart form: a text field or a file.
struct FormPart {
  std::string name;
  std::string filename;      // empty for a text field
  std::string content_type;  // as sent; may be empty
  std::string_view bytes;    // valid while the FormParts that hold it live
};

struct FormParts {
  std::shared_ptr<RequestBody> body;  // what the parts' bytes point into
  std::vector<FormPart> parts;

  // The first part of that name, or nothing.
  const FormPart* find(std::string_view name) const;
};

}  // namespace orbia::api
