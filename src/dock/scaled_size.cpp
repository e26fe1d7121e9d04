#include "scaled_size.h"

#include <cmath>
#include <limits>

namespace orbia::dock {

std::int32_t scaled_size(double logical, double scale) {
  const double value = std::round(logical * scale);  // halves away from zero
  if (std::isnan(value)) return 0;
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(lo)) return lo;
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<std::int32_t>(value);
}

}  // namespace orbia::dock
