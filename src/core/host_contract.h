// The host's contract with the page, once for both hosts: every bridge
// operation and native command with its name, argument checks and result,
// and the host events, written against the platform seams of
// host_platform.h. A host builds one contract at start-up, before the bridge
// script is made (the page is offered exactly the operations added here),
// and tells it what the system did: a second start, a close request, a
// session lock.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "alert_raise.h"
#include "bridge_router.h"
#include "command_table.h"
#include "host_platform.h"
#include "update/update_offers.h"

namespace orbia::host {

// Rejection texts of the contract's own checks.
inline constexpr std::string_view kNoNativeHandle = "the main window has no native handle";
inline constexpr std::string_view kAddressRequired = "an address to open is required";
inline constexpr std::string_view kOnlyWebAndMail = "only web and mail addresses can be opened";
inline constexpr std::string_view kNoViewToCapture = "there is no web view to capture";

class HostContract {
 public:
  // `update_settings` gives the updater's settings at each check or install
  // (the packaged ones in the program).
  HostContract(std::string token, HostPlatform platform,
               std::function<update::UpdaterSettings()> update_settings);
  HostContract(const HostContract&) = delete;
  HostContract& operator=(const HostContract&) = delete;

  const BridgeRouter& router() const { return router_; }
  const CommandTable& commands() const { return commands_; }

  // A second start asked for the window: brought forward, then
  // `single-instance-opened`.
  void activated();
  // The system asked to close the window (window manager, Alt+F4, another
  // program): never closed here, the page decides with its exit dialog.
  void close_requested();
  // The session's lock state as the platform sees it now; the page hears of
  // each change once. Any thread.
  void session_lock_changed(bool locked);
  bool session_locked() const { return session_locked_.load(); }

 private:
  void add_window_operations();
  void add_process_operations();
  void add_docking_commands();
  void add_updater_operations();  // updater_operations.cpp

  HostPlatform platform_;
  std::function<update::UpdaterSettings()> update_settings_;
  CommandTable commands_;
  BridgeRouter router_;
  AlertRaise alert_;
  update::UpdateOffers offers_;
  std::atomic<bool> session_locked_{false};
};

}  // namespace orbia::host
