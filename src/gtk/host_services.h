// What the GTK host starts beside the contract: start at log-on and the
// session-lock watch, each in a file of its own. Docking, restart, uninstall
// and updates reach the page through the contract (core/host_contract.h)
// and this host's seams (gtk_platform.h).
#pragma once

#include "host_app.h"

namespace orbia::host {

// Once the contract exists, before the window is made.
void install_host_services(HostApp& app);

void install_autostart(HostApp& app);     // autostart_hook.cpp
void install_session_lock(HostApp& app);  // session_lock.cpp

}  // namespace orbia::host
