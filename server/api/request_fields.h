// Turns what arrived on the wire into the fields the handlers read through
// `Input`: the decoded path, query parameters, URL-encoded form fields and
// multipart parts, parsed by Boost.URL and RESTinio's multipart helpers.
#pragma once

#include <httplib.h>

#include <string_view>

namespace orbia::api {

// The decoded path and the query parameters of `req.target`.
// Throws ApiError(400) for a target that is not a valid origin-form URL.
void read_target(httplib::Request& req);

// A URL-encoded body becomes parameters (beside the query's) and a multipart
// body becomes parts in `req.files`, text fields included; either way the raw
// body is released. Other bodies are left for `Input::parse`.
// Throws ApiError(400) for a form or multipart body that cannot be read.
void read_form_body(httplib::Request& req);

bool is_multipart(std::string_view content_type);

}  // namespace orbia::api
