// The WebView2 runtime, reached through Microsoft's loader (WebView2Loader.dll,
// shipped beside the executable). A missing loader or runtime is a plain,
// reportable condition, never a crash.
#pragma once

#include <optional>
#include <string>

namespace orbia::win32 {

struct RuntimeProbe {
  bool loader_found = false;
  std::optional<std::wstring> version;  // the installed runtime's version
  long error = 0;                       // HRESULT of the probe when none
};

RuntimeProbe probe_webview_runtime();

// The user-visible text when no runtime is installed.
std::wstring runtime_missing_message();

}  // namespace orbia::win32
