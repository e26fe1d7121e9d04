#pragma once

#include <cstdint>

namespace orbia::dock {

// A logical size in physical pixels: rounded half away from zero, saturated at
// the bounds of a signed 32-bit integer, with not-a-number giving 0.
std::int32_t scaled_size(double logical, double scale);

}  // namespace orbia::dock
