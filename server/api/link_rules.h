// What the server reads in a promotion's embedded link: the address a
// workstation will put in a frame (the same reading as the page's), and
// whether a response's headers let that page be framed by the widget.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbia::api {

// The widget's own page origin, the frame's ancestor on every workstation.
inline constexpr std::string_view kWidgetOrigin = "orbia://app";

struct FrameTarget {
  enum class Kind { None, NotUrl, Image, Frame };
  Kind kind = Kind::None;
  std::string url;  // what the workstation loads (Frame and Image)
};

// A pasted value (an address or an embed snippet) read as the feed reads it:
// nothing for an empty value, NotUrl when no http(s) address is in it.
FrameTarget frame_target(std::string_view pasted);

// Why the widget cannot frame a page answered with these header values (each
// X-Frame-Options and enforced Content-Security-Policy field, in order), or
// nothing when it may. Spanish, for the editor.
std::optional<std::string> framing_refusal(const std::vector<std::string>& x_frame_options,
                                           const std::vector<std::string>& content_security_policy);

// Whether an address reached by a redirect is a provider's sign-in page: the
// link is private and a workstation would show a login form.
bool is_sign_in_page(std::string_view host, std::string_view path);

}  // namespace orbia::api
