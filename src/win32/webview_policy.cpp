#include "webview_policy.h"

#include <windows.h>

#include <cstdio>

#include "WebView2.h"
#include "webview_runtime.h"

namespace orbia::win32 {

bool is_blocked_browser_key(unsigned key, bool ctrl, bool shift, bool alt) {
  switch (key) {
    case VK_F3:   // find next
    case VK_F5:   // reload
    case VK_F7:   // caret browsing prompt
    case VK_F12:  // developer tools
    case VK_BROWSER_BACK:
    case VK_BROWSER_FORWARD:
    case VK_BROWSER_REFRESH:
    case VK_BROWSER_STOP:
    case VK_BROWSER_SEARCH:
    case VK_BROWSER_FAVORITES:
    case VK_BROWSER_HOME: return true;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME: return alt && !ctrl;              // back, forward, home page
    case VK_ESCAPE: return shift && !ctrl && !alt;  // the browser's task manager
    case VK_DELETE: return ctrl && shift;           // clear browsing data
    default: break;
  }
  if (!ctrl || alt) return false;
  switch (key) {
    case 'R':  // reload (with Shift: without the cache)
    case 'P':  // print
    case 'S':  // save the page
    case 'F':  // find
    case 'G':  // find next
    case 'U':  // view source
    case 'O':  // open a file
    case 'N':  // new window
    case 'T':  // new tab
    case 'J':  // downloads
    case 'H':  // history
      return true;
    case 'I':  // developer tools (Ctrl+Shift+I)
    case 'C':  // inspect (Ctrl+Shift+C); Ctrl+C alone copies
    case 'K':  // console
    case 'M':  // profiles
      return shift;
    default: return false;
  }
}

std::optional<std::chrono::milliseconds> creation_retry_delay(int failures) {
  if (failures < 1 || failures > kCreationAttempts) return std::nullopt;
  return std::chrono::milliseconds(1000LL << (failures - 1));
}

FailureRepair repair_after_process_failure(int kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return FailureRepair::NewEnvironment;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED: return FailureRepair::NewView;
    default: return FailureRepair::None;
  }
}

std::string_view process_failure_name(int kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "browser process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "page renderer exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "page renderer unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED: return "frame renderer exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED: return "utility process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED: return "sandbox helper exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED: return "GPU process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED: return "plug-in process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED: return "plug-in broker exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED: return "unknown process exited";
    default: return "unknown failure";
  }
}

std::string hresult_text(long error) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(error));
  return text;
}

std::wstring creation_failure_notice(long error, std::optional<std::chrono::milliseconds> retry_in) {
  std::wstring text;
  if (error == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    text = runtime_missing_message();
  } else {
    const std::string code = hresult_text(error);
    text = L"ORBIA Rivevurerer no pudo iniciar la vista de su p\u00e1gina (error " +
           std::wstring(code.begin(), code.end()) + L").";
  }
  if (retry_in) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*retry_in).count();
    text += L"\n\nSe volver\u00e1 a intentar en " + std::to_wstring(seconds) + L" s.";
  } else {
    text +=
        L"\n\nHaz clic aqu\u00ed para volver a intentarlo. Si el problema contin\u00faa, reinicia el "
        L"equipo o avisa al administrador.";
  }
  return text;
}

std::wstring restarting_notice() { return L"Reiniciando la p\u00e1gina de ORBIA Rivevurerer\u2026"; }

std::wstring browser_arguments() {
  return L"--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessSendPreflights,"
         L"PrivateNetworkAccessRespectPreflightResults";
}

}  // namespace orbia::win32
