// The promotion list as one workstation sees it. A widget that names its
// device id in the list request (promociones.php?device_id=…) gets the
// promotions for every workstation plus those that target it, by its site or
// by name; one that names none gets the whole list, as before targets
// existed. Answers are kept per distinct set of targeted promotions a
// workstation gets, not per workstation: a fleet of thousands with a few
// sites holds a few answers. While no promotion has a target, every
// workstation gets the shared list itself, byte for byte.
//
// Which workstation is in which site is read with each version of the list,
// on the list's own thread (see list_cache.h); a request only picks the
// items of that version it gets, and its compressions are made on a thread
// of their own. Readers keep the previous version's answers until the new
// version is in.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "content_coding.h"
#include "promotion_items.h"
#include "store.h"

namespace orbia::api {

class PromotionListCache;

// What one version of the list offers workstations that name themselves.
struct TargetIndex {
  std::shared_ptr<const ListItems> items;
  std::vector<std::size_t> targeted;  // positions in `items` of those with a target
  std::unordered_map<std::string, store::Id> site_of;
  // Key: ids of the targeted promotions a workstation gets, ascending.
  mutable std::shared_mutex mutex;
  mutable std::map<std::vector<store::Id>, std::shared_ptr<const EncodedText>> answers;
};

// Null while no promotion of `items` has a target.
std::shared_ptr<const TargetIndex> index_targets(store::Store& store, std::shared_ptr<const ListItems> items);

class TargetedPromotionLists {
 public:
  TargetedPromotionLists() = default;
  ~TargetedPromotionLists();
  TargetedPromotionLists(const TargetedPromotionLists&) = delete;
  TargetedPromotionLists& operator=(const TargetedPromotionLists&) = delete;

  std::shared_ptr<const EncodedText> encoded_for(store::Store& store, PromotionListCache& all,
                                                 std::string_view device_id);

 private:
  struct Job {
    std::shared_ptr<const TargetIndex> index;
    std::vector<store::Id> key;
    std::shared_ptr<const EncodedText> plain;
  };
  void compress(Job job);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // started with the first job
};

}  // namespace orbia::api
