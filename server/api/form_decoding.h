// Percent-decoding of a request's path, its query and URL-encoded form
// bodies. Lenient on purpose, as the page's earlier server was: a '%' not
// followed by two hexadecimal digits stays as it is rather than failing the
// request, so a hand-typed "50%" reaches the field's own check.
#pragma once

#include <string>
#include <string_view>

#include "http_message.h"

namespace orbia::api {

// "%XX" becomes that byte (either letter case); with `plus_as_space` (query
// and form text), '+' becomes a blank. The bytes are not checked as UTF-8
// here: the field readers refuse text that is not.
std::string percent_decode(std::string_view text, bool plus_as_space);

// "a=1&b=&c" into `out`, each key and value decoded. Pairs are split at '&'
// and at their first '='; a pair without '=' has an empty value; empty pairs
// and pairs with an empty key are skipped. A repeated key keeps every value
// in order (readers take the first).
void parse_params(std::string_view text, Params& out);

}  // namespace orbia::api
