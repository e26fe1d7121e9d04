// What the Windows host starts beside the contract: start at log-on and the
// session-lock watch. Docking, restart, uninstall and updates reach the page
// through the contract (core/host_contract.h) and this host's seams
// (win_platform.h).
#pragma once

#include "win_host.h"

namespace orbia::win32 {

// Once the contract exists, before the window is made.
void install_host_services(WinHost& app);

void install_autostart(WinHost& app);     // host_services.cpp
void install_session_lock(WinHost& app);  // session_lock.cpp

}  // namespace orbia::win32
