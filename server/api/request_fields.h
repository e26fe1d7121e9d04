// Turns what arrived on the wire into the fields the handlers read through
// `Input`: the decoded path, query parameters, URL-encoded form fields and
// multipart parts.
#pragma once

#include <memory>

#include "http_message.h"
#include "request_body.h"

namespace orbia::api {

// The decoded path and the query parameters of `req.target`.
void read_target(Request& req);

// A URL-encoded body becomes parameters (after the query's) and a multipart
// body becomes `req.form`'s parts, text fields included, which keep the body.
// Other bodies are moved to `req.body` for `Input::parse`.
// Throws ApiError(400) for a multipart body that cannot be read.
void read_form_body(Request& req, std::shared_ptr<RequestBody> body);

}  // namespace orbia::api
