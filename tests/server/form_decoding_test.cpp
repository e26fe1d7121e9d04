#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "form_decoding.h"
#include "request.h"
#include "request_fields.h"

namespace {

using orbia::api::Params;
using orbia::api::percent_decode;

std::vector<std::pair<std::string, std::string>> pairs(std::string_view text) {
  Params params;
  orbia::api::parse_params(text, params);
  return {params.begin(), params.end()};
}

}  // namespace

TEST(FormDecoding, DecodesEscapesAndPlusOnlyWhereAsked) {
  struct Case {
    const char* text;
    bool plus_as_space;
    const char* decoded;
  };
  const Case cases[] = {
      {"caf%C3%A9", true, "café"},
      {"caf%c3%a9", true, "café"},  // either letter case
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},  // a path keeps its '+'
      {"a%2Bb", true, "a+b"},
      {"%2F..%2F", false, "/../"},
      // A '%' that starts no escape stays as it was.
      {"50%", true, "50%"},
      {"50%2", true, "50%2"},
      {"%zz", true, "%zz"},
      {"%g1%1g", true, "%g1%1g"},
      {"%%41", true, "%A"},
      {"%-1%+1% 1", false, "%-1%+1% 1"},  // no sign or blank counts as a digit
      {"%u00e9", true, "%u00e9"},
      {"", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percent_decode(c.text, c.plus_as_space), std::string(c.decoded)) << c.text;
  EXPECT_EQ(percent_decode("%00", true), std::string(1, '\0'));
  // Bytes are passed on as they are; checking them as UTF-8 is the readers' job.
  EXPECT_EQ(percent_decode("%C3%28", true), "\xC3(");
}

TEST(FormDecoding, SplitsPairsKeepingRepeatsAndEmptyValues) {
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(pairs("a=1&b=2"), (P{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(pairs("titulo=Hola+mundo&x=%C3%B1"), (P{{"titulo", "Hola mundo"}, {"x", "ñ"}}));
  // Repeated keys keep every value, in the order sent.
  EXPECT_EQ(pairs("id=2&id=1&id=3"), (P{{"id", "2"}, {"id", "1"}, {"id", "3"}}));
  // Empty values, with and without '='.
  EXPECT_EQ(pairs("a=&b"), (P{{"a", ""}, {"b", ""}}));
  // Only the first '=' splits; an '&' or '=' inside a value is escaped.
  EXPECT_EQ(pairs("q=a=b&r=x%26y%3Dz"), (P{{"q", "a=b"}, {"r", "x&y=z"}}));
  // Empty pairs and empty keys carry nothing.
  EXPECT_EQ(pairs("&&a=1&&=2&"), (P{{"a", "1"}}));
  EXPECT_EQ(pairs(""), P{});
  // Keys are decoded too.
  EXPECT_EQ(pairs("fecha%5Finicio=2026-01-01"), (P{{"fecha_inicio", "2026-01-01"}}));
}

// The request as handlers read it: the decoded path, the query's and the
// form's fields through one reader, the first of repeated fields winning.
TEST(FormDecoding, RequestFieldsReadAsHandlersSeeThem) {
  using namespace orbia::api;
  Request req;
  req.method = "POST";
  req.target = "/orbia/api/promociones%2Ephp?id=7&titulo=de+la+consulta&vacio=";
  req.headers.emplace("content-type", "application/x-www-form-urlencoded; charset=UTF-8");
  read_target(req);
  read_form_body(req,
                 std::make_shared<RequestBody>("titulo=del+formulario&mensaje=%C2%A1Hola%21&mal=%C3%28"));
  EXPECT_EQ(req.path, "/orbia/api/promociones.php");
  const Input in = Input::parse(req);
  EXPECT_EQ(in.text("titulo"), "de la consulta");
  EXPECT_EQ(in.text("mensaje"), "¡Hola!");
  EXPECT_EQ(in.text("vacio"), "");
  EXPECT_EQ(in.text("ausente"), std::nullopt);
  EXPECT_EQ(in.required_id("id"), 7);
  // Bytes that are not UTF-8 are refused when read, with the field's name.
  EXPECT_THROW((void)in.text("mal"), ApiError);
}
