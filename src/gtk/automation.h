// Remote automation for tests driven through WebKitWebDriver. The host reacts
// only when WebKit's own inspector-server environment variable is present,
// which is how WebKitWebDriver starts a browser; otherwise nothing changes.
#pragma once

#include "host_app.h"

namespace orbia::host {

bool automation_requested();

// Allows automation on app.context and hands the main web view to a session.
void enable_automation(HostApp& app);

}  // namespace orbia::host
