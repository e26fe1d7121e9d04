// The user manual served at <site root>/manual/, built into the program from
// server/manual/index.html.
#pragma once

#include <string>

namespace orbia::api {

const std::string& manual_page_html();

}  // namespace orbia::api
