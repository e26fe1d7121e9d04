// The arithmetic of proof of view that does not depend on the backend: the
// statistics' days, the reach bitmaps (one bit per workstation number), and
// folding daily rows into the answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "impressions.h"

namespace orbia::store {

// Batch ids are remembered this long: longer than any workstation keeps a
// batch it could not send.
constexpr std::int64_t kBatchMemorySeconds = 400LL * 24 * 3600;
// From this many days on, statistics by workstation read each workstation's
// days in a row.
constexpr std::int64_t kLongPeriodDays = 60;

// The start of the statistics' day that holds `t`.
std::int64_t day_of(std::int64_t t);
void set_bit(std::string& bits, std::int64_t n);
void or_into(std::string& into, std::string_view bits);
std::int64_t count_bits(const std::string& bits);

// Gathers the days in range into totals, groups and the daily series.
class StatsFold {
 public:
  explicit StatsFold(const StatsQuery& q) : q_(q) {}

  struct DayRow {
    Id promocion_id = 0;
    std::string titulo;
    std::optional<Id> laboratorio_id;
    std::string laboratorio;
    std::int64_t impresiones = 0;
    double segundos = 0;
    std::string_view equipos;
    std::int64_t dia = 0;
  };
  void add(const DayRow& row);

  // The totals, the groups unless grouped by workstation, and the daily
  // series unless the query asked for hours: the caller adds those and the
  // workstation groups, then sorts.
  StatsAnswer take();

 private:
  struct Group {
    StatsGroup g;
    std::string reach;
  };
  const StatsQuery& q_;
  StatsAnswer a_;
  std::map<std::string, Group> groups_;
  std::map<std::int64_t, StatsPoint> days_;
  std::string reach_;
};

// Each workstation's site: its key (the site's id) and name.
using SiteOfDevice = std::unordered_map<std::string, std::pair<std::string, std::string>>;
// Workstation groups summed per site (a workstation without one: "Sin sede");
// each workstation's `equipos` is 1 when it showed anything.
std::vector<StatsGroup> group_by_site(std::vector<StatsGroup> devices, const SiteOfDevice& site_of);

// Sorts the groups as the statistics show them: most impressions first.
void sort_groups(StatsAnswer& a);

}  // namespace orbia::store
