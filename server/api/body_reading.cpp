#include "body_reading.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <vector>

#include "multipart_form.h"
#include "request_fields.h"
#include "response_writer.h"

namespace orbia::api {

namespace http = boost::beast::http;

std::optional<std::pair<int, std::string>> framing_refusal(const http::request_header<>& h) {
  std::vector<std::string> codings;
  bool any = false;
  for (const auto& field : h) {
    if (field.name() != http::field::transfer_encoding) continue;
    any = true;
    std::string_view value = field.value();
    for (std::size_t at = 0; at <= value.size();) {
      const auto end = std::min(value.find(',', at), value.size());
      auto token = value.substr(at, end - at);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (!token.empty()) codings.emplace_back(token);
      at = end + 1;
    }
  }
  if (!any) return std::nullopt;
  const std::pair<int, std::string> bad{400, "La solicitud no indica bien la longitud de su cuerpo."};
  if (h.version() < 11 || h.count(http::field::content_length) > 0 || codings.empty()) return bad;
  if (!boost::beast::iequals(codings.back(), "chunked")) return bad;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (boost::beast::iequals(codings[i], "chunked")) return bad;
  }
  if (codings.size() > 1) return std::pair<int, std::string>{501, status_text(501)};
  return std::nullopt;
}

BodyPlan plan_body(const http::request_header<>& h, const Router& router, const Config& config) {
  BodyPlan plan;
  plan.form_limit = plan.upload_limit = config.max_form_bytes;
  plan.multipart = is_multipart(h[http::field::content_type]);
  if (!plan.multipart) return plan;
  const auto found = router.find(h.target(), h.method_string());
  if (!found.route) return plan;
  plan.upload_limit = std::max(found.script->max_body, config.max_form_bytes) + kEnvelopeAllowance;
  plan.uploader = std::max(found.route->access, found.script->uploader);
  return plan;
}

Request request_of(const http::request_header<>& h, const Peer& peer) {
  Request req;
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  for (const auto& field : h)
    req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  req.remote_addr = peer.address;
  req.remote_port = peer.port;
  read_target(req);
  return req;
}

std::shared_ptr<RequestBody> body_of(SpoolBody::value_type& wire) {
  return wire.file ? std::make_shared<RequestBody>(std::move(wire.file), wire.size)
                   : std::make_shared<RequestBody>(std::move(wire.text));
}

}  // namespace orbia::api
