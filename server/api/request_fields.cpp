#include "request_fields.h"

#include "form_decoding.h"
#include "multipart_form.h"
#include "request.h"

namespace orbia::api {

void read_target(Request& req) {
  const std::string_view target = req.target;
  const auto question = target.find('?');
  req.path = percent_decode(target.substr(0, question), false);
  if (question != std::string_view::npos) parse_params(target.substr(question + 1), req.params);
}

void read_form_body(Request& req, std::shared_ptr<RequestBody> body) {
  const auto& type = req.header("Content-Type");
  if (is_multipart(type)) {
    req.form.body = std::move(body);
    parse_multipart(type, req.form);
    return;
  }
  // Only multipart uploads are written to a file; other bodies arrive in memory.
  std::string text = body->take_text();
  if (starts_with_ci(type, "application/x-www-form-urlencoded")) {
    parse_params(text, req.params);
  } else {
    req.body = std::move(text);
  }
}

}  // namespace orbia::api
