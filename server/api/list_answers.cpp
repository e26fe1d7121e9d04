#include "list_answers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace orbia::api {

namespace {

// Below this a body goes out with its header lines in one gathered write:
// sendfile's page references cost more than copying a few kilobytes.
constexpr std::size_t kFileMinBytes = 16 * 1024;
// Above this too: measured beside nginx, a 7.4 MB list went out 1.24-1.54
// times nginx's rate from memory but only 0.86-0.93 times by sendfile from
// the sealed file, while a 366 KB one did about as well either way.
constexpr std::size_t kFileMaxBytes = 1024 * 1024;

std::shared_ptr<const UniqueFd> make_file(const std::string& text) {
  UniqueFd fd(::memfd_create("orbia-list", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return nullptr;
  for (std::size_t at = 0; at < text.size();) {
    const auto n = ::write(fd.get(), text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    at += static_cast<std::size_t>(n);
  }
  // Sealed: nothing can change the bytes that answers are sent from.
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return nullptr;
  return std::make_shared<const UniqueFd>(std::move(fd));
}

bool same_owner(const std::weak_ptr<const EncodedText>& a, const std::shared_ptr<const EncodedText>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<const UniqueFd> list_body_file(const std::shared_ptr<const EncodedText>& list,
                                               Coding coding) {
  const std::string& text = list->text(coding);
  if (text.size() < kFileMinBytes || text.size() > kFileMaxBytes) return nullptr;
  // One file per version and coding, whichever thread asks first; the files
  // of versions no longer sent are closed as soon as no answer holds them.
  struct Made {
    std::weak_ptr<const EncodedText> list;
    Coding coding;
    std::weak_ptr<const UniqueFd> file;
  };
  static std::mutex mutex;
  static std::vector<Made> made;
  std::lock_guard lock(mutex);
  std::erase_if(made, [](const Made& m) { return m.list.expired() || m.file.expired(); });
  for (const auto& m : made)
    if (m.coding == coding && same_owner(m.list, list))
      if (auto file = m.file.lock()) return file;
  auto file = make_file(text);
  if (file) made.push_back({list, coding, file});
  return file;
}

std::shared_ptr<const PreparedListAnswer> PreparedListAnswers::find(
    const std::shared_ptr<const EncodedText>& list, const ListAnswerKey& key) const {
  for (const auto& e : entries_)
    if (e.coding == key.coding && e.not_modified == key.not_modified && e.keep_alive == key.keep_alive &&
        e.version == key.version && e.origin == key.origin && same_owner(e.list, list))
      return e.answer;
  return nullptr;
}

void PreparedListAnswers::add(const std::shared_ptr<const EncodedText>& list, const ListAnswerKey& key,
                              std::shared_ptr<const PreparedListAnswer> answer) {
  std::erase_if(entries_, [](const Entry& e) { return e.list.expired(); });
  if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
  entries_.push_back({list, key.coding, key.not_modified, key.keep_alive, key.version,
                      std::string(key.origin), std::move(answer)});
}

PreparedListAnswers& PreparedListAnswers::here() {
  thread_local PreparedListAnswers answers;
  return answers;
}

ListDevice list_device_of(std::string_view target) {
  ListDevice out;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return out;
  const std::string_view query = target.substr(question + 1);
  bool seen = false;
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    at = end + 1;
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) != "device_id") continue;
    // Escaped text and repeated ids are left to the general path's reading.
    if (seen || pair.find_first_of("%+") != std::string_view::npos) return {true, std::nullopt};
    seen = true;
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (value.empty()) continue;
    if (value.size() > 100 ||
        std::any_of(value.begin(), value.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
      return {true, std::nullopt};
    out.device = value;
  }
  return out;
}

}  // namespace orbia::api
