// A size in bytes as a refusal states a limit: "50 MiB", "1,5 MiB",
// "512 KiB", "900 bytes" (binary units, a decimal comma, never rounded up).
#pragma once

#include <cstdint>
#include <string>

namespace orbia::api {

std::string size_text(std::uint64_t bytes);

}  // namespace orbia::api
