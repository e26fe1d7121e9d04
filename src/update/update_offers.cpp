#include "update_offers.h"

namespace orbia::update {
namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

}  // namespace

json UpdateOffers::check(const UpdaterSettings& settings) {
  // Only what the latest finished check offered may be installed. The offer
  // is replaced when this check ends, not when it starts: the page may check
  // at start while another check's offer is being installed, and a check
  // that fails leaves nothing to install.
  std::optional<AvailableUpdate> offered;
  try {
    offered = check_for_update(settings);
  } catch (...) {
    std::lock_guard lock(mutex_);
    offered_.reset();
    throw;
  }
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
