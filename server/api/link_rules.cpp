/*
 * Reads pasted links and response headers by text rules alone, with no network access and no state
 * beyond compiled patterns. frame_target turns a pasted value into the address to load, trying the
 * provider rewrites before the general image and frame cases. framing_refusal and is_sign_in_page
 * judge what the link check receives: the first weighs the policy headers ahead of
 * X-Frame-Options, the second recognises login addresses.
 */
#include "link_rules.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace orbia::api {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Taken as unsigned char because tolower is undefined for negative values, which bytes of
  // accented letters can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim_view(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Pieces are trimmed views into `s`, which must outlive them. Empty pieces are kept: "a,,b" gives
// "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is emitted too.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.push_back(trim_view(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// Resumes after the inserted text, so a replacement is not scanned again: "&amp;amp;" becomes
// "&amp;", not "&". `from` must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string decode_slash_and_amp(std::string s) {
  for (const char* slash : {"&#x2F;", "&#x2f;", "&#X2F;", "&#X2f;"}) replace_all(s, slash, "/");
  replace_all(s, "&amp;", "&");
  return s;
}

// `prefix` must be given in lower case, as only `s` is lowered.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// A frame-ancestors source that lets the widget's origin frame the page.
bool source_admits_widget(std::string_view source) {
  const auto s = lower(source);
  return s == "*" || s == "orbia:" || s == "orbia://app" || s == "orbia://app/" || s == "orbia://*";
}

}  // namespace

FrameTarget frame_target(std::string_view pasted) {
  std::string text(trim_view(pasted));
  if (text.empty()) return {};
  std::string address = decode_slash_and_amp(text);
  replace_all(address, "&quot;", "\"");
  // The blank required before src keeps data-src from matching. Group 1 holds a double-quoted
  // value, group 2 a single-quoted one.
  static const std::regex snippet(R"re(<iframe\b[^>]*?\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)'))re",
                                  std::regex::icase);
  std::smatch m;
  if (std::regex_search(address, m, snippet))
    address = decode_slash_and_amp(std::string(trim_view(m[1].matched ? m[1].str() : m[2].str())));
  if (!starts_with_ci(address, "http://") && !starts_with_ci(address, "https://"))
    return {FrameTarget::Kind::NotUrl, ""};

  if (address.find("canva.com/design/") != std::string::npos) {
    // Query, fragment, closing slashes and a final mode word go before the embed form is added:
    // .../design/A/B/edit?x=1 becomes .../design/A/B/view?embed.
    auto base = address.substr(0, address.find_first_of("?#"));
    while (!base.empty() && base.back() == '/') base.pop_back();
    static const std::regex tail(R"(/(?:edit|watch|present|view)$)", std::regex::icase);
    return {FrameTarget::Kind::Frame, std::regex_replace(base, tail, "") + "/view?embed"};
  }
  // The id comes from /file/d/<id> or an id= parameter; an address with neither falls through to
  // the rules below.
  static const std::regex drive_id(R"((?:/file/d/|[?&]id=)([A-Za-z0-9_-]+))");
  if (address.find("drive.google.com") != std::string::npos && std::regex_search(address, m, drive_id))
    return {FrameTarget::Kind::Image, "https://lh3.googleusercontent.com/d/" + m[1].str()};
  static const std::regex slides_id(R"(/presentation/d/([A-Za-z0-9_-]+))");
  if (address.find("docs.google.com/presentation") != std::string::npos &&
      std::regex_search(address, m, slides_id))
    return {FrameTarget::Kind::Frame, "https://docs.google.com/presentation/d/" + m[1].str() +
                                          "/embed?start=true&loop=true&delayms=5000&rm=minimal"};
  // The extension must end the address or be followed by a query: a.png?v=2 is an image, a.png#x a
  // frame.
  static const std::regex image(R"(\.(?:jpe?g|png|gif|webp|svg)(?:\?.*)?$)", std::regex::icase);
  if (std::regex_search(address, image)) return {FrameTarget::Kind::Image, address};
  return {FrameTarget::Kind::Frame, address};
}

std::optional<std::string> framing_refusal(const std::vector<std::string>& x_frame_options,
                                           const std::vector<std::string>& content_security_policy) {
  // A browser that finds frame-ancestors in an enforced policy obeys it and
  // ignores X-Frame-Options. Every policy is enforced: one refusal blocks.
  bool has_ancestors = false;
  for (const auto& field : content_security_policy) {
    // Fields joined by a proxy arrive as one, separated by commas.
    for (auto policy : split(field, ',')) {
      for (auto directive : split(policy, ';')) {
        if (directive.empty()) continue;
        const auto name_end = directive.find_first_of(" \t");
        if (lower(directive.substr(0, name_end)) != "frame-ancestors") continue;
        has_ancestors = true;
        // A directive with no sources admits nobody, so it ends as a refusal.
        const auto sources =
            name_end == std::string_view::npos ? std::string_view{} : directive.substr(name_end);
        bool admitted = false;
        std::size_t at = 0;
        while (at < sources.size()) {
          const auto start = sources.find_first_not_of(" \t", at);
          if (start == std::string_view::npos) break;
          // find_first_of gives npos for the last source; min turns that into the end of the text.
          const auto end = std::min(sources.find_first_of(" \t", start), sources.size());
          admitted = admitted || source_admits_widget(sources.substr(start, end - start));
          at = end;
        }
        if (!admitted) {
          // Cut at 160 bytes, as a policy can list many sources.
          std::string shown(directive.substr(0, 160));
          return "El enlace no permite mostrarse dentro de otra página (Content-Security-Policy: " + shown +
                 ").";
        }
        break;  // only the first frame-ancestors of a policy counts
      }
    }
  }
  // Reached with every frame-ancestors found admitting the widget, so X-Frame-Options is not
  // consulted.
  if (has_ancestors) return std::nullopt;
  bool deny = false;
  bool same_origin = false;
  // All fields are read before deciding, so DENY is the one reported when both appear. Other
  // values refuse nothing.
  for (const auto& field : x_frame_options) {
    for (auto value : split(field, ',')) {
      const auto v = lower(value);
      deny = deny || v == "deny";
      same_origin = same_origin || v == "sameorigin";
    }
  }
  // The provider's origin is never the widget's, so SAMEORIGIN refuses too.
  if (deny) return "El enlace no permite mostrarse dentro de otra página (X-Frame-Options: DENY).";
  if (same_origin)
    return "El enlace no permite mostrarse dentro de otra página (X-Frame-Options: SAMEORIGIN).";
  return std::nullopt;
}

bool is_sign_in_page(std::string_view host, std::string_view path) {
  const auto h = lower(host);
  if (h == "accounts.google.com" || h == "login.microsoftonline.com" || h == "login.live.com") return true;
  // Matches from the start of the path, after an optional language part: /login, /es/login and
  // /es-mx/signin/x match, /login-help does not.
  static const std::regex sign_in(
      R"(^/(?:[a-z]{2}(?:[-_][a-z]{2})?/)?(?:login|signin|sign-in|servicelogin|accounts/login)(?:[/?#]|$))",
      std::regex::icase);
  return std::regex_search(std::string(path), sign_in);
}

}  // namespace orbia::api
