// The promotion list's answers as they leave the server, made once per list
// version and kind of request: the status and header lines already written,
// and the body in a sealed in-memory file that the kernel sends from its own
// pages (sendfile), as a static file server would, instead of copying the
// text into the socket on every request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content_coding.h"
#include "request_body.h"

namespace orbia::api {

// Everything beyond the list itself that decides the bytes of its answer.
struct ListAnswerKey {
  Coding coding = Coding::Identity;
  bool not_modified = false;
  bool keep_alive = false;
  unsigned version = 11;
  std::string_view origin;  // the Origin header, which CORS may echo
};

struct PreparedListAnswer {
  int status = 200;
  Coding coding = Coding::Identity;
  bool keep_alive = false;
  std::string head;  // the status line and header lines, through the blank line
  // The body, for sendfile; none for a 304, a small body or when no file
  // could be made (the text is then written from memory).
  std::shared_ptr<const UniqueFd> file;
  std::string script;  // the metrics' label
  // The access log line's members before "remote", already written as JSON
  // ("\"method\":\"GET\",...,\"bytes\":N").
  std::string log_members;
};

// A sealed in-memory file with `text`, shared by every answer that sends it
// while `list` lives; nothing when the system cannot make one.
std::shared_ptr<const UniqueFd> list_body_file(const std::shared_ptr<const EncodedText>& list, Coding coding);

// The answers one event-loop thread sent lately, looked up without a lock.
// Entries whose list version is gone are dropped at the next miss; those that
// remain keep only their header text and a reference to the shared file.
class PreparedListAnswers {
 public:
  std::shared_ptr<const PreparedListAnswer> find(const std::shared_ptr<const EncodedText>& list,
                                                 const ListAnswerKey& key) const;
  void add(const std::shared_ptr<const EncodedText>& list, const ListAnswerKey& key,
           std::shared_ptr<const PreparedListAnswer> answer);

  // The calling thread's own.
  static PreparedListAnswers& here();

 private:
  static constexpr std::size_t kMaxEntries = 16;
  struct Entry {
    std::weak_ptr<const EncodedText> list;
    Coding coding;
    bool not_modified;
    bool keep_alive;
    unsigned version;
    std::string origin;
    std::shared_ptr<const PreparedListAnswer> answer;
  };
  std::vector<Entry> entries_;
};

// What a list request asks of the device query: no device, the device named,
// or something only the general path answers (several ids, one it refuses).
struct ListDevice {
  bool general = false;
  std::optional<std::string_view> device;
};
ListDevice list_device_of(std::string_view target);

}  // namespace orbia::api
