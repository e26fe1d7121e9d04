// The server's request glue on arbitrary input: the target's path and query
// decoding (percent_decode, parse_params), URL-encoded and multipart form
// bodies, then the typed field readers over the result (JSON bodies
// included). Refusals (ApiError) are the
// expected outcome for bad input; anything else that escapes is a finding.
//
// Input layout: first byte picks the content type, then the target up to the
// first line feed, then the body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "form_decoding.h"
#include "request.h"
#include "request_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orbia::api;
  if (size < 1) return 0;
  static constexpr std::string_view kTypes[] = {
      "application/x-www-form-urlencoded",
      "multipart/form-data; boundary=XyZ",
      "application/json",
      "text/plain",
  };
  const std::string_view type = kTypes[data[0] % std::size(kTypes)];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto line_end = rest.find('\n');
  Request req;
  req.method = "POST";
  req.target = "/orbia/api/x.php";
  if (line_end != std::string_view::npos) {
    req.target = std::string(rest.substr(0, line_end));
    rest.remove_prefix(line_end + 1);
  }
  req.headers.emplace("Content-Type", std::string(type));
  // Decoding never lengthens text, and text without '%' or '+' comes back as it was.
  for (const bool plus : {false, true}) {
    const auto decoded = percent_decode(rest, plus);
    if (decoded.size() > rest.size()) __builtin_trap();
    if (rest.find_first_of("%+") == std::string_view::npos && decoded != rest) __builtin_trap();
  }
  auto body = std::make_shared<RequestBody>(std::string(rest));
  try {
    read_target(req);
    read_form_body(req, body);
    const Input in = Input::parse(req);
    for (const char* name : {"titulo", "id", "imagen", "multiples_fechas"}) {
      (void)in.text(name);
      (void)in.optional_text(name, 200);
      (void)in.optional_id(name);
      (void)in.file(name);
    }
  } catch (const ApiError&) {
  }
  return 0;
}
