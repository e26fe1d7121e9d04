// The main window `main` and its web view, built from the configured window
// options, showing the start page.
#pragma once

#include "host_app.h"

namespace orbia::host {

// Creates, shows and focuses the window; loads the start page. The web view
// uses `content` (bridge and scripts already installed) and app.context.
void create_main_window(HostApp& app, WebKitUserContentManager* content);

}  // namespace orbia::host
