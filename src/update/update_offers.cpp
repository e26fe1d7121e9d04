#include "update_offers.h"

namespace orbia::update {
namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

}  // namespace

json UpdateOffers::check(const UpdaterSettings& settings) {
  {
    // Only what the latest check offered may be installed.
    std::lock_guard lock(mutex_);
    offered_.reset();
  }
  auto offered = check_for_update(settings);
  json answer = {{"available", offered.has_value()},
                 {"version", offered ? json(offered->version) : json()},
                 {"date", offered ? optional_text(offered->date) : json()},
                 {"notes", offered ? optional_text(offered->notes) : json()}};
  std::lock_guard lock(mutex_);
  offered_ = std::move(offered);
  return answer;
}

AvailableUpdate UpdateOffers::offered() const {
  std::lock_guard lock(mutex_);
  if (!offered_) throw UpdateError("no update to install: check for an update first");
  return *offered_;
}

}  // namespace orbia::update
