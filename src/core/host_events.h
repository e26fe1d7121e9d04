// The host events the page listens for (`orbiaHost.listen(name, handler)`),
// raised by both hosts through the contract.
#pragma once

#include <string_view>

namespace orbia::host {

// The system asked to close the window: the page shows its exit dialog.
inline constexpr std::string_view kEventShowExitModal = "show-exit-modal";
// A second start brought the running window forward.
inline constexpr std::string_view kEventSingleInstanceOpened = "single-instance-opened";
// The user's session was locked or unlocked (proof of view).
inline constexpr std::string_view kEventSessionLocked = "session-locked";
inline constexpr std::string_view kEventSessionUnlocked = "session-unlocked";

}  // namespace orbia::host
