#include "log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "time_text.h"

namespace orbia::api {

namespace {

// Lines are queued and written to stderr by one thread of their own, so a
// request never waits on the terminal or a pipe reader; a burst goes out as
// one write. Whatever is queued is written before the process ends.
class LogWriter {
 public:
  LogWriter() : thread_([this] { run(); }) { thread_.detach(); }

  void add(std::string_view text) {
    std::unique_lock lock(mutex_);
    // A reader that stops taking stderr holds requests back, as a direct
    // write would, rather than letting the queue grow without bound.
    drained_.wait(lock, [this] { return pending_.size() < kMaxPending; });
    const bool was_empty = pending_.empty();
    pending_ += text;
    // The writer waits for a first line, then for a batch to fill.
    if (was_empty || (pending_.size() >= kGatherBytes && pending_.size() - text.size() < kGatherBytes))
      wake_.notify_one();
  }

  // Returns once every line added so far is on stderr.
  void flush() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return pending_.empty() && !writing_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    // Two buffers trade places, so that neither is grown again (under the
    // lock every request takes) once both are large enough.
    std::string out;
    for (;;) {
      wake_.wait(lock, [this] { return !pending_.empty(); });
      // Lines that come close together leave together: under load this
      // thread wakes about once per interval rather than once per request.
      wake_.wait_for(lock, kGatherTime, [this] { return pending_.size() >= kGatherBytes; });
      out.clear();
      out.swap(pending_);
      writing_ = true;
      drained_.notify_all();  // room again for lines held back
      lock.unlock();
      std::fwrite(out.data(), 1, out.size(), stderr);
      std::fflush(stderr);
      lock.lock();
      writing_ = false;
      drained_.notify_all();
    }
  }

  static constexpr std::size_t kMaxPending = 4 << 20;
  static constexpr std::size_t kGatherBytes = 64 << 10;
  static constexpr auto kGatherTime = std::chrono::milliseconds(1);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;
  bool writing_ = false;
  std::thread thread_;
};

// Never destroyed: lines logged while statics are torn down still have a
// writer, and the exit handler drains it while its thread still runs.
LogWriter& writer() {
  static LogWriter* const w = [] {
    auto* made = new LogWriter;
    std::atexit([] { flush_log(); });
    return made;
  }();
  return *w;
}

}  // namespace

void log_event(std::string_view level, Json fields) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Json line;
  line["ts"] = iso_utc_ms(now);
  line["level"] = level;
  for (auto& [k, v] : fields.items()) line[k] = v;
  writer().add(line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

void log_members(std::string_view level, std::string_view members) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Written as log_event writes its lines; the level is one of this program's words.
  thread_local std::string line;
  line.assign("{\"ts\":\"").append(iso_utc_ms(now)).append("\",\"level\":\"").append(level).append("\"");
  if (!members.empty()) line.append(",").append(members);
  line.append("}\n");
  writer().add(line);
}

void flush_log() { writer().flush(); }

}  // namespace orbia::api
