// The page's two updater operations as every host runs them: a check that
// remembers what it offered, and installation of only that offer.
#pragma once

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "updater.h"

namespace orbia::update {

class UpdateOffers {
 public:
  // Checks and, once the check is over, remembers its offer in place of the
  // previous one (none when it failed); answers the page's value {available,
  // version, date, notes}. Throws UpdateError.
  nlohmann::json check(const UpdaterSettings& settings);

  // The update the latest check offered. Throws UpdateError when that check
  // offered none (or failed, or none ran).
  AvailableUpdate offered() const;

 private:
  mutable std::mutex mutex_;
  std::optional<AvailableUpdate> offered_;
};

}  // namespace orbia::update
