// Keeps the web view on the widget's own page: links that would open a window
// go to the system's handler, documents of other origins never replace the
// page, a renderer that dies is replaced, and downloads land in the user's
// downloads folder under a name that overwrites nothing.
#pragma once

#include "host_app.h"

namespace orbia::host {

// Connects to `app.view` and `app.context`; call once both exist.
void guard_view(HostApp& app);

}  // namespace orbia::host
