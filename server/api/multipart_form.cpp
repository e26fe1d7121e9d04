#include "multipart_form.h"

// RESTinio is used here only for its multipart helpers, on Boost.Asio like
// the rest of the server.
#define RESTINIO_USE_BOOST_ASIO shared
#include <restinio/helpers/http_field_parsers/content-disposition.hpp>
#include <restinio/helpers/multipart_body.hpp>

#include "request.h"

namespace orbia::api {

namespace {

namespace hfp = restinio::http_field_parsers;
namespace mp = restinio::multipart_body;

[[noreturn]] void bad_multipart() { throw ApiError(400, "El formulario multipart no es válido."); }

}  // namespace

bool is_multipart(std::string_view content_type) {
  return starts_with_ci(content_type, "multipart/form-data");
}

void parse_multipart(std::string_view content_type, FormParts& form) {
  const std::string_view body = form.body ? form.body->view() : std::string_view();
  if (body.empty()) return;
  const auto type = hfp::content_type_value_t::try_parse(content_type);
  if (!type) bad_multipart();
  const auto boundary = hfp::find_first(type->media_type.parameters, "boundary");
  if (!boundary || mp::check_boundary_value(*boundary)) bad_multipart();
  const std::string delimiter = "--" + std::string(*boundary);
  const auto parts = mp::split_multipart_body(body, delimiter);
  // A body that holds only the closing delimiter is an empty form; anything
  // else without parts is malformed.
  if (parts.empty()) {
    if (body.find(delimiter + "--") != 0) bad_multipart();
    return;
  }
  for (const auto part_text : parts) {
    auto part = mp::try_parse_part(part_text);
    if (!part) bad_multipart();
    const auto disposition_text = part->fields.opt_value_of(restinio::http_field::content_disposition);
    if (!disposition_text) bad_multipart();
    const auto disposition = hfp::content_disposition_value_t::try_parse(*disposition_text);
    if (!disposition || disposition->value != "form-data") bad_multipart();
    const auto name = hfp::find_first(disposition->parameters, "name");
    if (!name) bad_multipart();
    FormPart field;
    field.name = std::string(*name);
    if (const auto filename = hfp::find_first(disposition->parameters, "filename"))
      field.filename = *filename;
    if (const auto type_text = part->fields.opt_value_of(restinio::http_field::content_type))
      field.content_type = std::string(*type_text);
    field.bytes = part->body;
    form.parts.push_back(std::move(field));
  }
  form.body->release_pages();
}

}  // namespace orbia::api
