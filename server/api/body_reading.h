// Reading a request's body within its route's limit: how large a body the
// header allows (before a byte of it is read), a Beast body that writes an
// upload to an unnamed file as it arrives, the framings refused, and the
// API's Request made once from what Beast parsed.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "config.h"
#include "http_message.h"
#include "request_body.h"
#include "router.h"

namespace orbia::api {

// Multipart framing and the small text fields around a file.
inline constexpr std::uint64_t kEnvelopeAllowance = 64 * 1024;
// A multipart body past this size (or of unknown size) is written to a file
// while it arrives instead of being kept in memory.
inline constexpr std::uint64_t kInMemoryUpload = 256 * 1024;

// A request body as Beast reads it: into memory, or, once the connection has
// named a folder for it, straight into an unnamed file there, a buffer at a
// time, so an upload costs no more memory than the read buffer.
struct SpoolBody {
  struct value_type {
    std::string text;
    std::filesystem::path spool_dir;  // set before the body is read: write it to a file
    UniqueFd file;
    std::uint64_t size = 0;
  };

  static std::uint64_t size(const value_type& v) { return v.file ? v.size : v.text.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      ec = {};
      if (body_.spool_dir.empty()) {
        // The length was checked against the body limit before reading.
        if (length) body_.text.reserve(static_cast<std::size_t>(*length));
        return;
      }
      try {
        body_.file = unnamed_temporary_file(body_.spool_dir);
      } catch (const std::system_error& e) {
        ec = boost::beast::error_code(e.code().value(), boost::system::generic_category());
      }
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      std::size_t taken = 0;
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        const auto* data = static_cast<const char*>(b.data());
        if (!body_.file) {
          body_.text.append(data, b.size());
          taken += b.size();
          continue;
        }
        for (std::size_t done = 0; done < b.size();) {
          const auto n = ::write(body_.file.get(), data + done, b.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            ec = boost::beast::error_code(errno, boost::system::generic_category());
            return taken;
          }
          done += static_cast<std::size_t>(n);
          taken += static_cast<std::size_t>(n);
          body_.size += static_cast<std::uint64_t>(n);
        }
      }
      return taken;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using WireRequest = boost::beast::http::request<SpoolBody>;

// Refuses the framings a proxy in front could read differently from this
// server (the body of one request run as another): a transfer coding whose
// last coding is not chunked, chunked applied twice, a coding this server does
// not decode, a transfer coding in HTTP/1.0, or one beside a Content-Length.
// Answers the status (400, 501) and its message, or nothing.
std::optional<std::pair<int, std::string>> framing_refusal(const boost::beast::http::request_header<>& h);

// What a request may send, from its header: every body may take the form
// limit; a multipart upload may take its script's own limit when the caller
// holds the role the script asks for it, which is why that caller is known
// before the body is read.
struct BodyPlan {
  std::uint64_t form_limit = 0;
  std::uint64_t upload_limit = 0;  // == form_limit where no larger body is taken
  Access uploader = Access::Public;
  bool multipart = false;
};
BodyPlan plan_body(const boost::beast::http::request_header<>& h, const Router& router, const Config& config);

// What the connection knows about the client, for handlers and the log.
struct Peer {
  std::string address;
  int port = -1;
};

// The API's request: method, target, header lines and peer; the path and
// query decoded. The body stays apart (see `Router::route`).
Request request_of(const boost::beast::http::request_header<>& h, const Peer& peer);
// The body as handlers read it: the text in memory or the spooled file.
std::shared_ptr<RequestBody> body_of(SpoolBody::value_type& wire);

}  // namespace orbia::api
