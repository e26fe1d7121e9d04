/*
 * Checks the bytes that write_answer makes of a Request and a Response, without a socket. drain()
 * pulls the answer's message through prepare() and consume() until it is done and records the
 * bytes, the number of gathered writes and the address of the last buffer. The tests compare that
 * record with the expected status line, header lines and body, and look into the log entry that
 * travels with the answer.
 */
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <memory>
#include <string>

#include "request_log.h"
#include "response_writer.h"

namespace {

using namespace orbia::api;

// Everything the answer would put on the wire, and how many prepare() calls
// (gathered writes) it took.
struct Written {
  std::string bytes;
  int writes = 0;
  const void* last_buffer = nullptr;
};

// Consuming exactly what was gathered is what moves the message on to its next part. An error
// leaves the loop after the failed expectation, since is_done() might not turn true after it.
Written drain(Answer& answer) {
  Written out;
  while (!answer.message.is_done()) {
    boost::beast::error_code ec;
    const auto buffers = answer.message.prepare(ec);
    EXPECT_FALSE(ec) << ec.message();
    if (ec) break;
    std::size_t n = 0;
    for (const auto& b : buffers) {
      out.bytes.append(static_cast<const char*>(b.data()), b.size());
      out.last_buffer = b.data();
      n += b.size();
    }
    ++out.writes;
    answer.message.consume(n);
  }
  return out;
}

Request request(std::string method) {
  Request req;
  req.method = std::move(method);
  req.path = "/orbia/api/promociones.php";
  return req;
}

}  // namespace

TEST(ResponseWriter, SharedTextGoesOutInOneGatheredWriteWithoutACopy) {
  current_request_log() = {};
  auto text = std::make_shared<const std::string>(std::string(100000, 'x'));
  const std::weak_ptr<const std::string> watch = text;
  Response res;
  res.set_shared(text, "application/json; charset=utf-8");
  for (int i = 0; i < 20; ++i) res.set_header("X-Line-" + std::to_string(i), "value");
  text.reset();
  auto answer = write_answer(request("GET"), res, 11, true);
  res = Response{};
  // The answer alone keeps the shared text alive until it is written.
  ASSERT_FALSE(watch.expired());
  // Holding the text from here on keeps it readable for the comparisons below, whatever the answer
  // lets go of while it is drained.
  const auto shared = watch.lock();
  const auto out = drain(answer);
  EXPECT_EQ(out.writes, 1) << "header lines and body in one write";
  EXPECT_EQ(out.last_buffer, shared->data()) << "the body is sent from the shared text itself";
  EXPECT_NE(out.bytes.find("Content-Length: 100000\r\n"), std::string::npos);
  EXPECT_NE(out.bytes.find("X-Line-19: value\r\n"), std::string::npos);
  EXPECT_EQ(out.bytes.substr(out.bytes.size() - 100000), *shared);
  EXPECT_EQ(answer.log["bytes"], 100000);
}

TEST(ResponseWriter, HeadNotModifiedAndMissingFiles) {
  current_request_log() = {};
  {
    // HEAD: the length the body would have, and no body.
    Response res;
    res.set_shared(std::make_shared<const std::string>("{\"success\":true}"), "application/json");
    auto answer = write_answer(request("HEAD"), res, 11, false);
    const auto out = drain(answer);
    // The 16 is the length of the JSON text: 1 + 9 + 1 + 4 + 1 characters.
    EXPECT_NE(out.bytes.find("Content-Length: 16\r\n"), std::string::npos) << out.bytes;
    EXPECT_EQ(out.bytes.substr(out.bytes.size() - 4), "\r\n\r\n");
    EXPECT_NE(out.bytes.find("Connection: close\r\n"), std::string::npos);
  }
  {
    Response res;
    res.status = 304;
    res.set_header("ETag", "\"abc\"");
    auto answer = write_answer(request("GET"), res, 11, true);
    const auto out = drain(answer);
    // rfind with position 0 can match at the very start alone, so this tests a prefix.
    EXPECT_EQ(out.bytes.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u) << out.bytes;
    EXPECT_EQ(out.bytes.find("Content-Length"), std::string::npos);
    EXPECT_EQ(out.bytes.substr(out.bytes.size() - 4), "\r\n\r\n");
  }
  {
    // A file gone between routing and writing: a JSON 404, not a broken answer.
    Response res;
    res.set_file("/nonexistent/orbia/uploads/x.png", "image/png");
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    auto answer = write_answer(request("GET"), res, 11, true);
    const auto out = drain(answer);
    EXPECT_EQ(out.bytes.rfind("HTTP/1.1 404", 0), 0u) << out.bytes;
    // The cache line was meant for the picture; sent with the 404 it would let caches keep the
    // error for 31536000 seconds, a year.
    EXPECT_EQ(out.bytes.find("immutable"), std::string::npos);
    EXPECT_NE(out.bytes.find("Archivo no encontrado."), std::string::npos);
    EXPECT_EQ(answer.log["status"], 404);
  }
}
