// The promotion list every widget polls, kept ready in every form it is sent
// (see content_coding.h). A change in the store is rendered again on the
// cache's own thread, never on an event loop: until the new version is
// swapped in, readers keep getting the previous one, which lives on for as
// long as an answer is still sending it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content_coding.h"
#include "promotion_items.h"
#include "store.h"
#include "targeted_list.h"

namespace orbia::api {

class PromotionListCache {
 public:
  PromotionListCache() = default;
  ~PromotionListCache();
  PromotionListCache(const PromotionListCache&) = delete;
  PromotionListCache& operator=(const PromotionListCache&) = delete;

  // Starts rendering the first version, so that it is ready by the time the
  // server takes its first request. Later calls do nothing.
  void start(store::Store& store);

  // The newest version, without waiting: when the store changed since, a new
  // one is asked for and this one is answered meanwhile. Only while there
  // has never been one (just after start) it waits for the first, and throws
  // when that cannot be rendered.
  std::shared_ptr<const EncodedText> encoded(store::Store& store);

  struct Version {
    std::shared_ptr<const EncodedText> text;
    std::uint64_t generation = 0;  // the store's, read before its list
    std::shared_ptr<const ListItems> items;
    // Null while no promotion has a target.
    std::shared_ptr<const TargetIndex> targets;
  };
  // The newest version, as encoded() answers its text.
  std::shared_ptr<const Version> current(store::Store& store);

  // The JSON text with every change made before the call, waiting for it to
  // be rendered; throws when it cannot be.
  std::shared_ptr<const std::string> get(store::Store& store);

  // Waits until the changes made before the call are in the list in every
  // coding, so that whoever made them sees them on their next request, as
  // any other reader then does. Never throws: a failure to render is logged
  // where it happens.
  void settle(store::Store& store) noexcept;

  // Moves whenever the list may have changed: the store's generation, plus
  // the word of other nodes sharing the store (sooner than the store's).
  std::uint64_t generation(store::Store& store) const {
    return store.promotions_generation() + remote_changes_.load();
  }
  // Another node changed the list: a new version is rendered.
  void invalidate();

 private:
  // The first version with the changes up to `generation` (and, when
  // `compressed`, its compressions), waiting for it.
  std::shared_ptr<const Version> wait_for(std::uint64_t generation, bool compressed);
  void ask(std::uint64_t generation);
  std::string spare_text();
  void run();

  store::Store* store_ = nullptr;
  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable wake_;   // the thread: a newer version is wanted
  std::condition_variable built_;  // the waiters: a version or a failure
  std::atomic<std::shared_ptr<const Version>> current_;
  std::atomic<std::uint64_t> remote_changes_{0};
  std::uint64_t wanted_ = 0;  // the newest generation asked for
  std::uint64_t failures_ = 0;
  std::string last_failure_;
  bool stopping_ = false;
  std::thread thread_;
  std::future<void> compressing_;  // touched by the thread only
  PromotionItems items_;           // likewise
  // The texts of the last versions, by the thread only.
  std::vector<std::shared_ptr<const std::string>> texts_;
};

}  // namespace orbia::api
