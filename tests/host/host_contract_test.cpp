// The host contract both hosts run, against a recording stand-in for the
// platform: every bridge operation and native command by name, the refusals
// of bad arguments with their texts, the results the page receives, and the
// platform calls each one makes, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_config.h"
#include "host_contract.h"
#include "host_events.h"

namespace orbia::host {
namespace {

using nlohmann::json;

// How the stand-in "ends the process": not a std::exception, so neither the
// router nor the command table turns it into a rejection.
struct Ended {
  std::string how;
};

// One object plays all five platform interfaces, so calls made through different interfaces land
// in a single list and their relative order can be compared. The public fields are the platform's
// state, set by a test before it makes a call. Overrides that act append a text to the list; the
// const queries answer from the state and append nothing, so a test sees actions and not
// questions.
class Recorder final : public HostWindow,
                       public HostDock,
                       public HostProcess,
                       public HostWebView,
                       public HostShell {
 public:
  // Cleared to act out a window that is gone; native_window() then gives 0, whatever id holds.
  bool window = true;
  // This value shows up as the 7 in the logged dock lines. In the alert cases a focused window of
  // 7 therefore means the widget itself has the focus.
  NativeWindow id = 7;
  double scale = 1.5;
  // The window that has the focus at the moment of a call. The alert test changes it between steps
  // to act out a person moving from one window to another.
  NativeWindow focused = 0;
  bool view = true;
  // When emptied, capture() fails with capture_error instead of delivering a picture.
  std::optional<Snapshot> picture = Snapshot{"data:image/png;base64,AA==", 330, 580};
  std::string capture_error = "the web view could not be captured";
  AfterUpdate after_update = AfterUpdate::Relaunch;
  // Kept rather than run, so that a test can look at the uninstall request first and at the effect
  // of the release function afterwards.
  std::function<void()> uninstall_release;

  // One text per logged platform call, arguments included, in the order made. A test that reuses
  // the object clears the list before the part it wants to compare.
  std::vector<std::string> calls;
  // Functions handed to run_on_worker() and run_on_main() wait in these two queues until drain()
  // runs them. Thread hops thus happen in a fixed order on the test's own thread, and a test can
  // also look at the state before they happen.
  std::deque<std::function<void()>> worker;
  std::deque<std::function<void()>> main;

  // Runs what the operations queued, worker pool first, until nothing is left.
  void drain() {
    // A function may queue more work, so both queues are looked at again after each one. If a
    // worker function posts to main, that follow-up runs once no worker function is left.
    while (!worker.empty() || !main.empty()) {
      auto& queue = worker.empty() ? main : worker;
      // Taken out of the queue before it runs, because it may push to the same queue and because
      // it may throw Ended. A function that ended the process must not stay behind and run again
      // at the next drain.
      auto fn = std::move(queue.front());
      queue.pop_front();
      fn();
    }
  }

  bool window_exists() const override { return window; }
  NativeWindow native_window() const override { return window ? id : 0; }
  double window_scale() const override { return scale; }
  void start_dragging() override { log("start_dragging"); }
  void set_always_on_top(bool on_top) override { log(std::string("always_on_top ") + (on_top ? "1" : "0")); }
  void unminimize() override { log("unminimize"); }
  void show() override { log("show"); }
  void focus() override { log("focus"); }
  void activate() override { log("activate"); }
  void centre_on_monitor() override { log("centre"); }
  void destroy_window() override { log("destroy_window"); }
  NativeWindow focused_window() const override { return focused; }
  void raise_for_alert() override { log("raise_for_alert"); }
  void end_alert() override { log("end_alert"); }
  void give_focus_to(NativeWindow w) override { log("give_focus_to " + std::to_string(w)); }
  void undocked() override { log("undocked"); }

  // The edge is logged in quotes so that an empty one stays visible as "". The stream prints the
  // scale as 1.5, where std::to_string would give 1.500000.
  void dock_window(NativeWindow w, std::string_view edge, double s) override {
    std::ostringstream text;
    text << "dock " << w << " \"" << edge << "\" " << s;
    log(text.str());
  }
  void release_dock() override { log("release_dock"); }
  void reapply_dock() override { log("reapply_dock"); }
  bool is_docked() const override { return false; }

  void run_on_main(std::function<void()> fn) override { main.push_back(std::move(fn)); }
  void run_on_worker(std::function<void()> fn) override { worker.push_back(std::move(fn)); }
  // Logs first, then throws. Returning from a [[noreturn]] function is undefined behaviour, so the
  // exception is what carries control back to the test, and it also keeps the code after the call
  // from running, as a real exit would.
  [[noreturn]] void exit_process(int code) override {
    log("exit " + std::to_string(code));
    throw Ended{"exit " + std::to_string(code)};
  }
  [[noreturn]] void relaunch() override {
    log("relaunch");
    throw Ended{"relaunch"};
  }
  void silent_uninstall(std::function<void()> release) override {
    log("silent_uninstall");
    uninstall_release = std::move(release);
  }
  // The bytes of the update are ignored; the version alone reaches the log, and after_update
  // decides what the caller is told to do next.
  AfterUpdate install_update(std::span<const std::uint8_t>, const std::string& version) override {
    log("install_update " + version);
    return after_update;
  }

  bool has_view() const override { return view; }
  // Runs exactly one of the two callbacks, and does so before returning, so the picture adds no
  // queued work of its own.
  void capture(std::function<void(Snapshot)> taken, std::function<void(std::string)> failed) override {
    log("capture");
    if (picture) {
      taken(*picture);
    } else {
      failed(capture_error);
    }
  }
  void emit_event(std::string_view event) override { log("emit " + std::string(event)); }

  // Resolves at once without a value. The rows for opening an address expect the page to receive
  // JSON null for it.
  void open_address(const std::string& url, Completion done) override {
    log("open " + url);
    done.resolve();
  }

 private:
  void log(std::string text) { calls.push_back(std::move(text)); }
};

// What the page gets back from one call. Both optionals start empty, and the callback that runs
// fills its own. A JSON null still fills resolved, which is how an answer of null differs from no
// answer.
struct Outcome {
  bool settled = false;
  std::optional<json> resolved;
  std::optional<std::string> rejected;
};

// The test framework builds a new fixture for each test, so platform and contract start fresh
// there. The rows of a table inside one test share them, unless the test builds its own.
class Contract : public testing::Test {
 protected:
  // Must stay declared before contract, which is built from it: members are constructed in
  // declaration order and destroyed in reverse, so the platform exists for the whole life of the
  // contract.
  Recorder platform;
  // Counts the runs of the settings callback below, which reaches it through the captured this.
  int settings_asked = 0;
  // The first argument is the token that call() puts into its messages. The same Recorder is
  // passed five times, once for each platform interface it implements.
  HostContract contract{"t0ken", HostPlatform{platform, platform, platform, platform, platform}, [this] {
                          ++settings_asked;
                          return update::UpdaterSettings{{}, "", "1.7.1", "linux", "x86_64", ""};
                        }};

  // One call as the page makes it; queued work is run before the outcome is read.
  Outcome call(const std::string& op, json params = json::object()) {
    // Shared by both callbacks, which own it together with this function. A Completion still held
    // by queued work stays valid even if Ended is thrown and call() is left early.
    auto outcome = std::make_shared<Outcome>();
    Completion done(
        [outcome](json v) {
          outcome->settled = true;
          outcome->resolved = std::move(v);
        },
        [outcome](std::string e) {
          outcome->settled = true;
          outcome->rejected = std::move(e);
        });
    // The envelope the page sends: token, operation name and parameters, turned into text below
    // because the router takes the message as a string.
    const json message = {{"token", "t0ken"}, {"op", op}, {"params", std::move(params)}};
    contract.router().handle(message.dump(), true, done);
    // Work queued by the operation runs here, so the outcome and the log are complete on return.
    // Ended passes through this function uncaught, which the test for ending the process relies
    // on.
    platform.drain();
    return *outcome;
  }

  // A native command travels as the operation "invoke", with its name and arguments nested inside
  // params. It therefore takes the same way through the router, and the same drain, as any
  // operation.
  Outcome invoke(const std::string& command, json args = json::object()) {
    return call("invoke", {{"command", command}, {"args", std::move(args)}});
  }
};

// The page's whole surface: nothing more is offered, nothing is missing.
TEST_F(Contract, OffersExactlyTheOperationsAndCommandsOfTheHost) {
  // Kept in sorted order, because the offered names are sorted before the comparison. A new
  // operation has to be entered at its sorted place or the lists differ.
  const std::vector<std::string> operations = {"app.getVersion",        "invoke",
                                               "process.exit",          "process.relaunch",
                                               "session.isLocked",      "shell.open",
                                               "updater.check",         "updater.install",
                                               "window.close",          "window.setAboveFullscreen",
                                               "window.setAlwaysOnTop", "window.setFocus",
                                               "window.show",           "window.snapshot",
                                               "window.startDragging",  "window.unminimize"};
  std::vector<std::string> offered = contract.router().operation_names();
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, operations);
  for (const char* name :
       {"dock_window", "undock_window", "reset_window_position", "force_relaunch", "silent_uninstall"}) {
    EXPECT_TRUE(contract.commands().contains(name)) << name;
  }
  // The message itself names a known operation, "invoke", so this refusal is about the command
  // inside it. An unknown operation gets the text "operation ... not found" instead.
  EXPECT_EQ(invoke("open_pod_bay_doors").rejected, "command open_pod_bay_doors not found");
}

// Every call that answers: what the page receives and what the platform did.
TEST_F(Contract, EachCallAnswersAndActsAsTheContractSays) {
  struct Case {
    std::string name;
    std::string op;
    // Empty braces in a row make this JSON null, while json::object() makes an empty object. Rows
    // thus cover both a call without parameters and one whose parameters lack the expected key.
    json params;
    bool window;
    std::optional<json> resolved;  // nothing: rejected
    // Compared only when resolved is empty; rows that expect an answer leave it as "".
    std::string rejected;
    // The complete log expected for the row. An empty list is a claim too: the call must not act
    // on the platform.
    std::vector<std::string> calls;
  };
  // In the resolved column this means "answered with null", whereas std::nullopt means "refused".
  // The two must not be swapped, since the loop picks its comparison by whether the optional holds
  // a value.
  const json null;
  const std::vector<Case> cases = {
      {"drag", "window.startDragging", {}, true, null, "", {"start_dragging"}},
      {"on top", "window.setAlwaysOnTop", {{"flag", true}}, true, null, "", {"always_on_top 1"}},
      {"not on top", "window.setAlwaysOnTop", {{"flag", false}}, true, null, "", {"always_on_top 0"}},
      {"on top by default", "window.setAlwaysOnTop", json::object(), true, null, "", {"always_on_top 1"}},
      {"unminimize", "window.unminimize", {}, true, null, "", {"unminimize"}},
      {"show", "window.show", {}, true, null, "", {"show"}},
      {"focus", "window.setFocus", {}, true, null, "", {"focus"}},
      {"close", "window.close", {}, true, null, "", {"destroy_window"}},
      // A window already gone: answered, nothing done.
      {"drag, no window", "window.startDragging", {}, false, null, "", {}},
      {"on top, no window", "window.setAlwaysOnTop", {{"flag", true}}, false, null, "", {}},
      {"alert, no window", "window.setAboveFullscreen", {{"flag", true}}, false, null, "", {}},
      {"unminimize, no window", "window.unminimize", {}, false, null, "", {}},
      {"show, no window", "window.show", {}, false, null, "", {}},
      {"focus, no window", "window.setFocus", {}, false, null, "", {}},
      {"version", "app.getVersion", {}, true, json(std::string(kVersion)), "", {}},
      {"unlocked", "session.isLocked", {}, true, json(false), "", {}},
      {"open web",
       "shell.open",
       {{"url", "https://example.org/a?b=1"}},
       true,
       null,
       "",
       {"open https://example.org/a?b=1"}},
      {"open mail",
       "shell.open",
       {{"url", "mailto:ventas@example.org"}},
       true,
       null,
       "",
       {"open mailto:ventas@example.org"}},
      {"open nothing",
       "shell.open",
       json::object(),
       true,
       std::nullopt,
       "an address to open is required",
       {}},
      {"open empty", "shell.open", {{"url", ""}}, true, std::nullopt, "an address to open is required", {}},
      {"open a number", "shell.open", {{"url", 5}}, true, std::nullopt, "an address to open is required", {}},
      {"open a file",
       "shell.open",
       {{"url", "file:///etc/passwd"}},
       true,
       std::nullopt,
       "only web and mail addresses can be opened",
       {}},
      {"open script",
       "shell.open",
       {{"url", "javascript:alert(1)"}},
       true,
       std::nullopt,
       "only web and mail addresses can be opened",
       {}},
      {"open a program",
       "shell.open",
       {{"url", "C:\\Windows\\notepad.exe"}},
       true,
       std::nullopt,
       "only web and mail addresses can be opened",
       {}},
      {"install unchecked",
       "updater.install",
       {},
       true,
       std::nullopt,
       "no update to install: check for an update first",
       {}},
      {"check, no endpoint",
       "updater.check",
       {},
       true,
       std::nullopt,
       "Could not fetch a valid release JSON from the remote",
       {}},
      {"unknown operation",
       "window.maximize",
       {},
       true,
       std::nullopt,
       "operation window.maximize not found",
       {}},
  };
  for (const auto& c : cases) {
    // The rows share one contract and platform, so the log and the window state are set anew for
    // each. Whatever the contract itself remembers carries over from row to row.
    platform.calls.clear();
    platform.window = c.window;
    const Outcome o = call(c.op, c.params);
    // Stops at the first call that goes unanswered, since both optionals would be empty and the
    // comparisons below would have nothing to look at.
    ASSERT_TRUE(o.settled) << c.name;
    if (c.resolved) {
      EXPECT_EQ(o.resolved, c.resolved) << c.name;
    } else {
      EXPECT_EQ(o.rejected, c.rejected) << c.name;
    }
    EXPECT_EQ(platform.calls, c.calls) << c.name;
  }
}

// The same scheme as for operations, but through invoke(). Resolved commands answer null in every
// row, so an empty rejected text is enough to mark success. The rows without a window differ on
// purpose: docking is refused, undocking still releases the dock but skips "undocked", and the
// reset answers without doing anything.
TEST_F(Contract, CommandsAnswerAndActAsTheContractSays) {
  struct Case {
    std::string name;
    std::string command;
    json args;
    bool window;
    std::string rejected;  // empty: resolved with null
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"dock right", "dock_window", {{"edge", "right"}}, true, "", {"dock 7 \"right\" 1.5"}},
      {"dock left", "dock_window", {{"edge", "left"}}, true, "", {"dock 7 \"left\" 1.5"}},
      // The dock decides what an edge means; the contract passes texts only.
      {"release by edge", "dock_window", {{"edge", "none"}}, true, "", {"dock 7 \"none\" 1.5"}},
      {"edge not a text", "dock_window", {{"edge", 2}}, true, "", {"dock 7 \"\" 1.5"}},
      {"no edge", "dock_window", json::object(), true, "", {"dock 7 \"\" 1.5"}},
      {"dock, no window",
       "dock_window",
       {{"edge", "right"}},
       false,
       "the main window has no native handle",
       {}},
      {"undock", "undock_window", {}, true, "", {"release_dock", "undocked"}},
      {"undock, no window", "undock_window", {}, false, "", {"release_dock"}},
      {"reset", "reset_window_position", {}, true, "", {"activate", "centre"}},
      {"reset, no window", "reset_window_position", {}, false, "", {}},
      {"uninstall", "silent_uninstall", {}, true, "", {"silent_uninstall"}},
  };
  for (const auto& c : cases) {
    platform.calls.clear();
    platform.window = c.window;
    const Outcome o = invoke(c.command, c.args);
    ASSERT_TRUE(o.settled) << c.name;
    if (c.rejected.empty()) {
      // json() is JSON null. An outcome that was rejected fails here, because an optional without
      // a value does not equal a plain value.
      EXPECT_EQ(o.resolved, json()) << c.name;
    } else {
      EXPECT_EQ(o.rejected, c.rejected) << c.name;
    }
    EXPECT_EQ(platform.calls, c.calls) << c.name;
  }
}

// Calls the command table directly, because call() drains the queues before it returns and would
// hide the moment in between. At that moment there must be one waiting worker function, no
// platform call and no answer; the docking and the answer both come from draining.
TEST_F(Contract, DockingWaitsForTheWorkerPool) {
  // Either callback sets the flag, since this test asks when the answer comes and not which one it
  // is.
  auto answered = std::make_shared<bool>(false);
  Completion done([answered](json) { *answered = true; }, [answered](std::string) { *answered = true; });
  contract.commands().call("dock_window", {{"edge", "right"}}, done);
  EXPECT_TRUE(platform.calls.empty()) << "nothing docks on the calling thread";
  EXPECT_FALSE(*answered);
  ASSERT_EQ(platform.worker.size(), 1u);
  platform.drain();
  EXPECT_TRUE(*answered);
  EXPECT_EQ(platform.calls, std::vector<std::string>{"dock 7 \"right\" 1.5"});
}

// The contract does not release the dock itself when uninstalling: it hands the platform a
// function to run at the point its own sequence requires. Clearing the log in between shows that
// running this function does the release and nothing else.
TEST_F(Contract, UninstallReleasesTheDockThroughThePlatformsSequence) {
  ASSERT_FALSE(invoke("silent_uninstall").rejected);
  ASSERT_TRUE(platform.uninstall_release);
  platform.calls.clear();
  platform.uninstall_release();
  EXPECT_EQ(platform.calls, std::vector<std::string>{"release_dock"});
}

// Calls that end the process never answer; the order of what comes first matters.
TEST_F(Contract, EndingTheProcess) {
  struct Case {
    std::string name;
    std::string op;
    json params;
    // The text expected in Ended, checked separately from the log.
    std::string how;
    std::vector<std::string> calls;
  };
  // The exit code must be a number that fits an int. 2.9 is cut to 2, while a missing code, the
  // text "1" and 1e12, far above the 2147483647 of a 32-bit int, all become 0. The restart command
  // releases the dock before relaunching, which the plain process.relaunch does not.
  const std::vector<Case> cases = {
      {"relaunch", "process.relaunch", {}, "relaunch", {"relaunch"}},
      {"exit with a code", "process.exit", {{"code", 3}}, "exit 3", {"exit 3"}},
      {"exit, fraction cut", "process.exit", {{"code", 2.9}}, "exit 2", {"exit 2"}},
      {"exit, no code", "process.exit", json::object(), "exit 0", {"exit 0"}},
      {"exit, code a text", "process.exit", {{"code", "1"}}, "exit 0", {"exit 0"}},
      {"exit, code out of range", "process.exit", {{"code", 1e12}}, "exit 0", {"exit 0"}},
      {"restart command",
       "invoke",
       {{"command", "force_relaunch"}},
       "relaunch",
       {"release_dock", "relaunch"}},
  };
  for (const auto& c : cases) {
    platform.calls.clear();
    try {
      const Outcome o = call(c.op, c.params);
      ADD_FAILURE() << c.name << ": answered instead of ending";
    } catch (const Ended& e) {
      EXPECT_EQ(e.how, c.how) << c.name;
    }
    EXPECT_EQ(platform.calls, c.calls) << c.name;
  }
}

// Takes the platform through four states in turn: a picture with its size, one without, a failed
// capture and no web view. In the last state the refusal must come before capture() is asked,
// which the empty log shows.
TEST_F(Contract, SnapshotAnswersThePictureWithItsTimeAndSize) {
  // Read before the call as a lower bound in milliseconds since the epoch. The comparison below
  // allows equality, because the call may finish within the same millisecond.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Outcome o = call("window.snapshot");
  ASSERT_TRUE(o.resolved);
  const json& shot = *o.resolved;
  EXPECT_EQ(shot.at("imagen"), "data:image/png;base64,AA==");
  EXPECT_EQ(shot.at("ancho"), 330);
  EXPECT_EQ(shot.at("alto"), 580);
  ASSERT_TRUE(shot.at("tomada_ms").is_number_integer());
  EXPECT_GE(shot.at("tomada_ms").get<std::int64_t>(), before);
  // The exact count catches any key beyond the four checked above. Without a size, ancho and alto
  // are left out entirely instead of being null, so two keys remain.
  EXPECT_EQ(shot.size(), 4u);

  // A platform that cannot tell the size answers without it.
  platform.picture = Snapshot{"data:image/jpeg;base64,AA==", std::nullopt, std::nullopt};
  o = call("window.snapshot");
  ASSERT_TRUE(o.resolved);
  EXPECT_EQ(o.resolved->size(), 2u);
  EXPECT_EQ(o.resolved->at("imagen"), "data:image/jpeg;base64,AA==");

  platform.picture.reset();
  EXPECT_EQ(call("window.snapshot").rejected, "the web view could not be captured");

  platform.view = false;
  platform.calls.clear();
  EXPECT_EQ(call("window.snapshot").rejected, "there is no web view to capture");
  EXPECT_TRUE(platform.calls.empty());
}

// The window focused when an alert begins gets the focus back at its end, but only if the widget,
// window 7, has the focus by then. With 99 focused first and 55 at the end, nothing is given back.
// With two alerts in a row, 99 survives the second call, although the widget is focused by then.
// Ending without an alert, or a second time, makes no platform call.
TEST_F(Contract, AlertGivesTheFocusBackOnlyToWhoHadIt) {
  struct Case {
    std::string name;
    std::vector<std::pair<bool, NativeWindow>> steps;  // flag, window focused at the call
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"back to the fullscreen program",
       {{true, 99}, {false, 7}},
       {"raise_for_alert", "end_alert", "give_focus_to 99"}},
      {"person moved on", {{true, 99}, {false, 55}}, {"raise_for_alert", "end_alert"}},
      {"widget had the focus", {{true, 7}, {false, 7}}, {"raise_for_alert", "end_alert"}},
      {"two alerts, first focus kept",
       {{true, 99}, {true, 7}, {false, 7}},
       {"raise_for_alert", "raise_for_alert", "end_alert", "give_focus_to 99"}},
      {"over without an alert", {{false, 7}}, {}},
      {"over twice",
       {{true, 99}, {false, 7}, {false, 7}},
       {"raise_for_alert", "end_alert", "give_focus_to 99"}},
  };
  for (const auto& c : cases) {
    // Each row gets its own platform and contract, because the contract remembers an alert between
    // calls and a leftover from one row would change the next.
    Recorder fresh;
    HostContract own("t", HostPlatform{fresh, fresh, fresh, fresh, fresh},
                     [] { return update::UpdaterSettings{}; });
    for (const auto& [flag, focused] : c.steps) {
      fresh.focused = focused;
      bool answered = false;
      // A rejection leaves the flag false and so fails the check. Nothing drains the queues here,
      // so the operation has to answer before handle() returns.
      Completion done([&answered](json) { answered = true; }, [](std::string) {});
      own.router().handle(
          json{{"token", "t"}, {"op", "window.setAboveFullscreen"}, {"params", {{"flag", flag}}}}.dump(),
          true, done);
      EXPECT_TRUE(answered) << c.name;
    }
    EXPECT_EQ(fresh.calls, c.calls) << c.name;
  }
}

// These calls come from the host and not from the page. Activation brings the window forward
// before the page is told. A close request just emits an event and destroys nothing, leaving the
// decision to the page.
TEST_F(Contract, HostEventsReachThePage) {
  contract.activated();
  contract.close_requested();
  EXPECT_EQ(platform.calls,
            (std::vector<std::string>{"activate", "emit single-instance-opened", "emit show-exit-modal"}));

  platform.calls.clear();
  platform.window = false;
  contract.activated();
  EXPECT_TRUE(platform.calls.empty()) << "no window, nothing to bring forward";
}

TEST_F(Contract, SessionLockIsAnsweredAndEachChangeToldOnce) {
  // Starting from unlocked, these five notices hold three changes: the first true, the first false
  // and the last true. The repeats emit nothing.
  for (bool locked : {true, true, false, false, true}) contract.session_lock_changed(locked);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"emit session-locked", "emit session-unlocked",
                                                      "emit session-locked"}));
  EXPECT_EQ(call("session.isLocked").resolved, json(true));
  contract.session_lock_changed(false);
  EXPECT_EQ(call("session.isLocked").resolved, json(false));
}

// A count of 1 after the check shows that building the contract did not already ask for the
// settings. The failed check leaves no update behind, so the install is refused before the
// platform is touched.
TEST_F(Contract, UpdaterAsksForItsSettingsAtEachCall) {
  const Outcome check = call("updater.check");
  EXPECT_EQ(check.rejected, "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(settings_asked, 1);
  EXPECT_EQ(call("updater.install").rejected, "no update to install: check for an update first");
  EXPECT_TRUE(platform.calls.empty()) << "nothing installed, the dock kept";
}

}  // namespace
}  // namespace orbia::host
