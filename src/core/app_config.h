// The host's built-in configuration: identity, the main window, the page's
// origin and the activation port. Nothing of this is read at run time; the
// feature modules beside the host (docking, updates, start at log-on) read the
// identity from here too.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#ifndef ORBIA_VERSION
#error "ORBIA_VERSION must be defined by the build (the project version)"
#endif

namespace orbia::host {

inline constexpr std::string_view kProductName = "ORBIA Rivevurerer";
inline constexpr std::string_view kVersion = ORBIA_VERSION;
inline constexpr std::string_view kApplicationId = "com.talvex.orbia";

struct WindowOptions {
  std::string_view label;
  std::string_view title;
  int width;  // inner size, logical pixels
  int height;
  int min_width;
  int min_height;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool decorations;
  bool transparent;
  bool always_on_top;
  bool skip_taskbar;
  bool focused;
};

inline constexpr WindowOptions kMainWindow{
    .label = "main",
    .title = "ORBIA Rivevurerer",
    .width = 330,
    .height = 580,
    .min_width = 320,
    .min_height = 550,
    .resizable = true,
    .maximizable = false,
    .minimizable = false,
    .decorations = false,
    .transparent = true,
    .always_on_top = true,
    .skip_taskbar = true,
    .focused = true,
};

// The page is served from inside the executable under this origin.
inline constexpr std::string_view kAppScheme = "orbia";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kStartPage = "orbia://app/index.html";

// Single instance: the running copy owns this loopback port for its life.
inline constexpr std::string_view kActivationAddress = "127.0.0.1";
inline constexpr std::uint16_t kActivationPort = 47823;
inline constexpr std::string_view kActivationLine = "ACTIVATE\n";
inline constexpr std::string_view kActivationWord = "ACTIVATE";
inline constexpr std::size_t kActivationReadLimit = 64;
// A client that connects and stays silent (or trickles) is dropped after this
// long, so it can never hold up the activation of another start.
inline constexpr std::chrono::milliseconds kActivationReadTimeout{500};

}  // namespace orbia::host
