// The cached promotion list in every form it is sent: the JSON text, its
// gzip and Brotli compressions and their validators, all made once when the
// list changes so that no request compresses or hashes anything. The plain
// text goes out first, its compressions a moment later as a second version
// sharing the same text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orbia::api {

enum class Coding { Identity, Gzip, Brotli };

struct EncodedText {
  std::shared_ptr<const std::string> identity;
  std::string gzip;  // both empty while being made
  std::string brotli;
  bool compressed = false;
  // Strong entity tags, quoted: one per coding, since each is its own bytes.
  std::string etag_identity;
  std::string etag_gzip;
  std::string etag_brotli;

  const std::string& text(Coding c) const;
  const std::string& etag(Coding c) const;
  // The coding to send to a client that takes `wanted`: the plain text until
  // the compressions are made.
  Coding offered(Coding wanted) const { return compressed ? wanted : Coding::Identity; }
};

// The plain text with its entity tags.
std::shared_ptr<const EncodedText> encode_identity(std::string identity);
// The same text with its compressions, made side by side.
std::shared_ptr<const EncodedText> encode_compressed(const EncodedText& plain);

// The coding to send for an Accept-Encoding value: Brotli, then gzip, when
// accepted with a non-zero weight; the plain text otherwise.
Coding choose_coding(std::string_view accept_encoding);

// Whether an If-None-Match value names this text in any of its codings (the
// weak comparison the header calls for) or is "*".
bool none_match_hits(std::string_view if_none_match, const EncodedText& text);

// The Content-Encoding token, empty for the plain text.
std::string_view coding_token(Coding c);

}  // namespace orbia::api
