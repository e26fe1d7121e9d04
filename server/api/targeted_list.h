// The promotion list as one workstation sees it. A widget that names its
// device id in the list request (promociones.php?device_id=…) gets the
// promotions for every workstation plus those that target it, by its site or
// by name; one that names none gets the whole list, as before targets
// existed. Answers are cached per distinct set of targeted promotions a
// workstation gets, not per workstation: a fleet of thousands with a few
// sites holds a few answers. While no promotion has a target, every
// workstation gets the shared list itself, byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "content_coding.h"
#include "store.h"

namespace orbia::api {

class PromotionListCache;

class TargetedPromotionLists {
 public:
  std::shared_ptr<const EncodedText> encoded_for(store::Store& store, PromotionListCache& all,
                                                 std::string_view device_id);

 private:
  void rebuild(store::Store& store, std::uint64_t generation);

  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::vector<store::Promotion> promotions_;  // the list this index was built from
  std::vector<const store::Promotion*> targeted_;
  std::unordered_map<std::string, store::Id> site_of_;
  // Key: ids of the targeted promotions a workstation gets, ascending.
  std::map<std::vector<store::Id>, std::shared_ptr<const EncodedText>> answers_;
};

}  // namespace orbia::api
