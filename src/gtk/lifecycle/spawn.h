#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orbia::lifecycle {

// Starts `program` with `arguments` without waiting for it and without
// handing it any descriptor beyond standard input, output and error (the
// activation socket above all). `environment` adds or replaces variables.
// Answers whether the process started.
bool spawn_detached(const std::filesystem::path& program, std::span<const std::string> arguments,
                    std::span<const std::pair<std::string, std::string>> environment = {});

}  // namespace orbia::lifecycle
