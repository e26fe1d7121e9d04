/*
 * Runs parse_multipart over hand-written bodies and checks the parts it leaves in a FormParts, or
 * the status of the ApiError it throws. Both helpers go through the same parse call, so accepted
 * and refused bodies take the same path.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "multipart_form.h"
#include "request.h"

namespace {

using orbia::api::ApiError;
using orbia::api::FormParts;

// With this boundary, each part in a body starts at a "--XyZ" line and the form ends at "--XyZ--".
constexpr const char* kType = "multipart/form-data; boundary=XyZ";

FormParts parse(std::string body, std::string_view type = kType) {
  FormParts form;
  // The body has to be in place before the call, because parse_multipart is handed only the type
  // and the form.
  form.body = std::make_shared<orbia::api::RequestBody>(std::move(body));
  orbia::api::parse_multipart(type, form);
  return form;
}

int refusal_status(std::string body, std::string_view type = kType) {
  try {
    parse(std::move(body), type);
  } catch (const ApiError& e) {
    return e.status();
  }
  // Zero means the body was accepted, so a case expecting 400 fails when nothing is thrown.
  return 0;
}

}  // namespace

TEST(MultipartForm, ReadsTextFieldsAndFilesAsSent) {
  // The length is explicit because of the NUL: without it the string would stop after 10 of its 12
  // bytes.
  const std::string bytes("\x89PNG\r\n--Xy\0Z", 12);
  const auto form = parse(
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"titulo\"\r\n\r\n"
      "Promoción\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"imagen\"; filename=\"foto.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      bytes +
      "\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"vacio\"\r\n\r\n"
      "\r\n"
      "--XyZ--\r\n");
  // Stops the test here if the count is wrong, since the lines below index into parts.
  ASSERT_EQ(form.parts.size(), 3u);
  EXPECT_EQ(form.parts[0].name, "titulo");
  EXPECT_EQ(form.parts[0].bytes, "Promoción");
  EXPECT_TRUE(form.parts[0].filename.empty());
  const auto* image = form.find("imagen");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->filename, "foto.png");
  EXPECT_EQ(image->content_type, "image/png");
  // Binary bytes, a CR LF and a near-delimiter inside the file are kept.
  EXPECT_EQ(image->bytes, bytes);
  // A field sent with no value is found with empty bytes, while a name that was not sent gives
  // nullptr.
  EXPECT_EQ(form.find("vacio")->bytes, "");
  EXPECT_EQ(form.find("otro"), nullptr);
}

TEST(MultipartForm, EmptyFormsAreEmptyAndBrokenOnesRefused) {
  EXPECT_TRUE(parse("").parts.empty());
  EXPECT_TRUE(parse("--XyZ--\r\n").parts.empty());
  // A repeated name keeps both parts; readers take the first.
  const auto twice = parse(
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n2\r\n--XyZ--\r\n");
  ASSERT_EQ(twice.parts.size(), 2u);
  EXPECT_EQ(twice.find("a")->bytes, "1");

  // Each body breaks one rule. The boundary ending in a blank is used consistently in its body, so
  // the refusal has to come from the boundary itself.
  const struct {
    const char* what;
    std::string body;
    std::string type;
  } refused[] = {
      {"no boundary in the type", "--XyZ--\r\n", "multipart/form-data"},
      {"a boundary with a blank at its end", "--XyZ --\r\n", "multipart/form-data; boundary=\"XyZ \""},
      {"a body that is not multipart", "titulo=hola", kType},
      {"another boundary", "--Other\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--Other--\r\n",
       kType},
      {"a part without a disposition", "--XyZ\r\nContent-Type: text/plain\r\n\r\n1\r\n--XyZ--\r\n", kType},
      {"a disposition that is not form-data",
       "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n", kType},
      {"a part without a name", "--XyZ\r\nContent-Disposition: form-data\r\n\r\n1\r\n--XyZ--\r\n", kType},
      {"a part without its blank line",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n1\r\n--XyZ--\r\n", kType},
  };
  for (const auto& c : refused) EXPECT_EQ(refusal_status(c.body, c.type), 400) << c.what;
}
