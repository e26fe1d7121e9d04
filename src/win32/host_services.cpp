#include "host_services.h"

#include "app_config.h"
#include "run_key.h"
#include "text_convert.h"
#include "uninstaller_search.h"

namespace orbia::win32 {

void install_autostart(WinHost& app) {
  app.on_started.push_back([] {
    // Written at every start; a failure is ignored.
    if (const auto exe = running_executable()) enable_autostart(widen(host::kProductName), exe->wstring());
  });
}

void install_host_services(WinHost& app) {
  install_autostart(app);
  install_session_lock(app);
}

}  // namespace orbia::win32
