#include "host_contract.h"

#include <chrono>
#include <cstdint>

#include "app_config.h"
#include "host_events.h"
#include "page_guard.h"

namespace orbia::host {
namespace {

using nlohmann::json;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The page's value for a picture: {imagen, tomada_ms}, with its size where
// the platform gave one.
json snapshot_answer(const Snapshot& shot) {
  json answer = {{"imagen", shot.data_url}, {"tomada_ms", now_ms()}};
  if (shot.width) answer["ancho"] = *shot.width;
  if (shot.height) answer["alto"] = *shot.height;
  return answer;
}

// The `edge` argument of dock_window; anything but a text counts as none.
std::string edge_argument(const json& args) {
  const auto edge = args.find("edge");
  return edge != args.end() && edge->is_string() ? edge->get<std::string>() : "";
}

}  // namespace

HostContract::HostContract(std::string token, HostPlatform platform,
                           std::function<update::UpdaterSettings()> update_settings)
    : platform_(platform),
      update_settings_(std::move(update_settings)),
      router_(std::move(token), commands_) {
  add_window_operations();
  add_process_operations();
  add_docking_commands();
  add_updater_operations();
  router_.add_operation("session.isLocked",
                        [this](const json&, Completion done) { done.resolve(session_locked()); });
}

void HostContract::add_window_operations() {
  HostWindow& window = platform_.window;
  // Every operation settles at once; an operation on a window that is already
  // gone is skipped, as any failed window operation is.
  auto on_window = [&window](std::function<void(const json&)> act) {
    return [&window, act = std::move(act)](const json& params, Completion done) {
      if (window.window_exists()) act(params);
      done.resolve();
    };
  };
  router_.add_operation("window.startDragging",
                        on_window([&window](const json&) { window.start_dragging(); }));
  router_.add_operation("window.setAlwaysOnTop", on_window([&window](const json& p) {
                          window.set_always_on_top(p.value("flag", true));
                        }));
  // An alert must be seen even over a focused fullscreen window. When it is
  // over, the window that had the focus gets it back, unless the person has
  // moved on to something else.
  router_.add_operation("window.setAboveFullscreen", on_window([this, &window](const json& p) {
                          if (p.value("flag", true)) {
                            alert_.raise(window.focused_window(), window.native_window());
                            window.raise_for_alert();
                            return;
                          }
                          if (!alert_.raised()) return;
                          window.end_alert();
                          const NativeWindow previous =
                              alert_.release(window.focused_window(), window.native_window());
                          if (previous != 0) window.give_focus_to(previous);
                        }));
  router_.add_operation("window.unminimize", on_window([&window](const json&) { window.unminimize(); }));
  router_.add_operation("window.show", on_window([&window](const json&) { window.show(); }));
  router_.add_operation("window.setFocus", on_window([&window](const json&) { window.focus(); }));
  router_.add_operation("window.close", [&window](const json&, Completion done) {
    // Destroyed outright: no close request, so no `show-exit-modal`. The
    // platform's destroy handler releases the dock and ends the event loop.
    done.resolve();
    window.destroy_window();
  });
  router_.add_operation("window.snapshot", [this](const json&, Completion done) {
    if (!platform_.view.has_view()) {
      done.reject(std::string(kNoViewToCapture));
      return;
    }
    platform_.view.capture([done](Snapshot shot) { done.resolve(snapshot_answer(shot)); },
                           [done](std::string why) { done.reject(std::move(why)); });
  });

  commands_.add("reset_window_position", [&window](const json&, Completion done) {
    if (window.window_exists()) {
      window.activate();
      window.centre_on_monitor();
    }
    done.resolve();
  });
}

void HostContract::add_process_operations() {
  HostProcess& process = platform_.process;
  router_.add_operation("process.relaunch", [&process](const json&, Completion) { process.relaunch(); });
  router_.add_operation("process.exit", [&process](const json& params, Completion) {
    process.exit_process(exit_code_param(params));
  });
  router_.add_operation("app.getVersion",
                        [](const json&, Completion done) { done.resolve(std::string(kVersion)); });
  router_.add_operation("shell.open", [this](const json& params, Completion done) {
    auto url = params.find("url");
    if (url == params.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
      done.reject(std::string(kAddressRequired));
      return;
    }
    // The page filters its links too; this is the check that holds whatever
    // the page content does.
    if (!hands_to_desktop(url->get_ref<const std::string&>())) {
      done.reject(std::string(kOnlyWebAndMail));
      return;
    }
    platform_.shell.open_address(url->get<std::string>(), std::move(done));
  });

  // Restart: release the dock, then a new copy with the same arguments.
  commands_.add("force_relaunch", [this](const json&, Completion) {
    platform_.dock.release_dock();
    platform_.process.relaunch();
  });
  // Uninstall: resolves at once; the process ends about 0.6 s later.
  commands_.add("silent_uninstall", [this](const json&, Completion done) {
    done.resolve();
    platform_.process.silent_uninstall([this] { platform_.dock.release_dock(); });
  });
}

void HostContract::add_docking_commands() {
  commands_.add("dock_window", [this](const json& args, Completion done) {
    // Off the main thread: the platform's dock talks to the window system
    // and may wait for it.
    platform_.process.run_on_worker([this, edge = edge_argument(args), done] {
      const NativeWindow window = platform_.window.native_window();
      if (window == 0) {
        done.reject(std::string(kNoNativeHandle));
        return;
      }
      platform_.dock.dock_window(window, edge, platform_.window.window_scale());
      done.resolve();
    });
  });
  commands_.add("undock_window", [this](const json&, Completion done) {
    platform_.dock.release_dock();
    // Released in place: the window keeps its place and its size.
    if (platform_.window.window_exists()) platform_.window.undocked();
    done.resolve();
  });
}

void HostContract::activated() {
  if (!platform_.window.window_exists()) return;
  platform_.window.activate();
  platform_.view.emit_event(kEventSingleInstanceOpened);
}

void HostContract::close_requested() { platform_.view.emit_event(kEventShowExitModal); }

void HostContract::session_lock_changed(bool locked) {
  if (session_locked_.exchange(locked) == locked) return;
  platform_.view.emit_event(locked ? kEventSessionLocked : kEventSessionUnlocked);
}

}  // namespace orbia::host
