// Proof of view: impressions counted on the workstations, kept per
// promotion, per workstation, per hour, and the statistics read from them.
// Hours are unix seconds at the start of a UTC hour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace orbia::store {

// Statistics are read by the days of Guatemala, UTC-6 all year (no daylight
// saving since 2006): a day starts at 06:00 UTC.
constexpr std::int64_t kStatsDaySeconds = 24 * 3600;
constexpr std::int64_t kStatsDayStart = 6 * 3600;

struct ImpressionEntry {
  Id promocion_id = 0;
  std::int64_t hora = 0;
  std::int64_t impresiones = 0;
  double segundos = 0;
};

struct ImpressionBatchResult {
  bool duplicate = false;    // the batch id was seen before: nothing was added
  std::int64_t stored = 0;   // entries added to the hourly rows
  std::int64_t ignored = 0;  // entries naming a promotion this server never had
};

// By site: each workstation's figures go to the site it belongs to now
// (workstations without one, to "Sin sede").
enum class StatsGrouping { Laboratory, Promotion, Device, Site };

struct StatsQuery {
  std::int64_t from = 0;  // start of the first day included
  std::int64_t to = 0;    // start of the first day left out
  StatsGrouping by = StatsGrouping::Laboratory;
  std::optional<Id> laboratorio_id;
  bool hourly_series = false;  // the series by the hour instead of by the day
};

struct StatsGroup {
  std::string clave;
  std::string nombre;
  std::string laboratorio;  // the promotion's laboratory when grouped by promotion
  std::int64_t impresiones = 0;
  std::int64_t equipos = 0;
  double segundos = 0;
};

struct StatsPoint {
  std::int64_t inicio = 0;
  std::int64_t impresiones = 0;
  double segundos = 0;
};

struct StatsAnswer {
  std::int64_t impresiones = 0;
  std::int64_t equipos = 0;
  double segundos = 0;
  std::vector<StatsGroup> grupos;
  std::vector<StatsPoint> serie;
};

}  // namespace orbia::store
