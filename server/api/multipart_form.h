// Multipart form bodies (multipart/form-data) into the parts handlers read.
// The one place that knows which parser reads them.
#pragma once

#include <string_view>

#include "request_body.h"

namespace orbia::api {

bool is_multipart(std::string_view content_type);

// Splits `form.body` into `form.parts`, text fields and files alike, each a
// view into the body. An empty body, or one holding only the closing
// delimiter, is an empty form. Throws ApiError(400) for a body or a
// Content-Type that cannot be read as a form.
void parse_multipart(std::string_view content_type, FormParts& form);

}  // namespace orbia::api
