#pragma once

#include <string>
#include <vector>

namespace orbia::app {

// orbia-server migrate-store --from sqlite:PATH --to postgresql:URL
// (`words` as the command line gives them, the command first). Answers the
// exit status.
int migrate_store(const std::vector<std::string>& words);

}  // namespace orbia::app
