#include "content_coding.h"

#include <brotli/encode.h>
#include <sodium.h>
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <boost/beast/http/rfc7230.hpp>
#include <cctype>
#include <future>
#include <stdexcept>
#include <vector>

namespace orbia::api {

namespace {

std::string gzip(std::string_view in) {
  z_stream z{};
  // 15 + 16: the gzip wrapper, which every engine decodes for "gzip".
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start gzip compression");
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression did not finish");
  return out;
}

std::string brotli(std::string_view in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  // Quality 5 compresses better than gzip at a similar speed; the highest
  // qualities cost seconds on a large list, on every change.
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// The entity tag's digest. Any change of the text must change it, but
// nobody gains by forging one, so a fast 128-bit hash will do: a
// cryptographic one took longer than rendering the whole list.
std::string digest_tag(std::string_view text) {
  XXH128_canonical_t hash;
  XXH128_canonicalFromHash(&hash, XXH3_128bits(text.data(), text.size()));
  char hex[sizeof hash.digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash.digest, sizeof hash.digest);
  return hex;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The non-empty elements of a comma-separated header value, without blanks around.
std::vector<std::string_view> split_trimmed(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at <= s.size();) {
    const auto end = std::min(s.find(sep, at), s.size());
    if (const auto part = trim_blanks(s.substr(at, end - at)); !part.empty()) out.push_back(part);
    at = end + 1;
  }
  return out;
}

bool token_is(std::string_view token, std::string_view name) {
  if (token.size() != name.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(token[i])) != name[i]) return false;
  return true;
}

}  // namespace

const std::string& EncodedText::text(Coding c) const {
  switch (offered(c)) {
    case Coding::Brotli: return brotli;
    case Coding::Gzip: return gzip;
    default: return *identity;
  }
}

const std::string& EncodedText::etag(Coding c) const {
  switch (offered(c)) {
    case Coding::Brotli: return etag_brotli;
    case Coding::Gzip: return etag_gzip;
    default: return etag_identity;
  }
}

std::shared_ptr<const EncodedText> encode_identity(std::string identity) {
  auto e = std::make_shared<EncodedText>();
  const auto tag = digest_tag(identity);
  e->etag_identity = "\"" + tag + "\"";
  e->etag_gzip = "\"" + tag + "-gz\"";
  e->etag_brotli = "\"" + tag + "-br\"";
  // Not made const: once no answer holds it, the list's cache writes the
  // next version into its memory (see PromotionListCache::spare_text).
  e->identity = std::make_shared<std::string>(std::move(identity));
  return e;
}

std::shared_ptr<const EncodedText> encode_compressed(const EncodedText& plain) {
  auto e = std::make_shared<EncodedText>(plain);
  // Each takes tens of milliseconds on a large list; side by side, the
  // compressed list is ready in the time of the slower one.
  auto zipped = std::async(std::launch::async, [&text = *plain.identity] { return gzip(text); });
  e->brotli = brotli(*plain.identity);
  e->gzip = zipped.get();
  e->compressed = true;
  return e;
}

Coding choose_coding(std::string_view accept_encoding) {
  bool gzip_ok = false;
  bool brotli_ok = false;
  bool any_ok = false;
  bool gzip_listed = false;
  // Beast's ext_list carries one element's parameters over to the next
  // element when that one has none, so elements are split here and only
  // their parameters are left to param_list.
  for (const auto& element : split_trimmed(accept_encoding, ',')) {
    const auto semicolon = std::min(element.find(';'), element.size());
    const auto token = trim_blanks(element.substr(0, semicolon));
    bool accepted = true;
    for (const auto& param : boost::beast::http::param_list(element.substr(semicolon))) {
      if (!token_is(param.first, "q")) continue;
      // "q=0", "q=0.0", "q=0.000": refused; any other weight accepts.
      accepted = param.second.find_first_not_of("0.") != std::string_view::npos;
    }
    if (token_is(token, "br"))
      brotli_ok = accepted;
    else if (token_is(token, "gzip") || token_is(token, "x-gzip"))
      gzip_ok = accepted, gzip_listed = true;
    else if (token == "*")
      any_ok = accepted;
  }
  if (brotli_ok) return Coding::Brotli;
  if (gzip_ok) return Coding::Gzip;
  // "*" alone names every coding not listed; gzip is the one every client has.
  if (any_ok && !gzip_listed) return Coding::Gzip;
  return Coding::Identity;
}

bool none_match_hits(std::string_view if_none_match, const EncodedText& text) {
  for (auto tag : split_trimmed(if_none_match, ',')) {
    if (tag == "*") return true;
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    if (tag == text.etag_identity || tag == text.etag_gzip || tag == text.etag_brotli) return true;
  }
  return false;
}

std::string_view coding_token(Coding c) {
  return c == Coding::Brotli ? "br" : c == Coding::Gzip ? "gzip" : "";
}

}  // namespace orbia::api
