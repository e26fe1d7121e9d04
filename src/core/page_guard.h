// Keeping the widget on its own page: where links that leave it go, what a
// downloaded file is called, and how soon a dead renderer is replaced.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orbia::host {

// Whether an address may be handed to the desktop's default handler: web and
// mail addresses only. Any other scheme (`file:`, custom URL handlers…) could
// open a local file or start a program, so page content never reaches one.
bool hands_to_desktop(std::string_view uri);

// A request for a new window (a link with a target, `window.open`), from the
// page or from a promotion embedded in it. The widget never opens a second
// view; a web or mail address that the user clicked goes to the system's
// handler instead. Anything else (scripts opening windows on their own, other
// schemes) is dropped.
bool opens_outside(std::string_view uri, bool user_gesture);

// Where a download is saved in `folder`: the suggested name reduced to a
// plain file name (no folders, no leading dots, no control characters), with
// " (2)", " (3)"… before the extension while `taken` says the path exists.
std::string download_path(const std::string& folder, std::string_view suggested_name,
                          const std::function<bool(const std::string&)>& taken);

// Reloads the page after its renderer died, waiting longer while it keeps
// dying so that a page that crashes at once does not spin the machine.
class RendererRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kLongestDelay{30000};
  // A renderer that lived this long resets the delay.
  static constexpr std::chrono::milliseconds kStableAfter{60000};

  // The wait before reloading, for a renderer that died at `now`.
  std::chrono::milliseconds after_death(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_death_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace orbia::host
