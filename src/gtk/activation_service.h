// The activation listener thread: serves app.activation and activates the
// main window on the main thread for every activation line.
#pragma once

#include "host_app.h"

namespace orbia::host {

// Throws std::system_error when the thread cannot be started.
void start_activation_service(HostApp& app);

}  // namespace orbia::host
