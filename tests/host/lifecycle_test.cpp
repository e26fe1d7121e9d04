// Restart and silent uninstall: where the uninstaller is looked for, that it
// is started with the silent switch before the process ends, that started
// programs inherit no stray descriptors, and the bind retry that keeps a
// relaunched copy from mistaking its ending predecessor for another instance.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "lifecycle/restart.h"
#include "lifecycle/spawn.h"
#include "lifecycle/uninstall.h"
#include "update_test_support.h"

namespace orbia::lifecycle {
namespace {

using namespace std::chrono_literals;
using orbia::test::read_file;
using orbia::test::TempFolder;
using orbia::test::write_file;
namespace fs = std::filesystem;

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p) && fs::file_size(p) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void make_script(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  write_file(p.string() + ".tmp", "#!/bin/sh\n" + body + "\n");
  fs::permissions(p.string() + ".tmp", fs::perms(0755));
  fs::rename(p.string() + ".tmp", p);
}

TEST(Uninstall, CandidatesFollowTheThreeStepSearch) {
  struct Case {
    const char* what;
    UninstallSearch search;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"everything known",
       {fs::path("/opt/x/orbia-rivevurerer"), "/home/ana", std::nullopt},
       {"/opt/x/uninstall", "/home/ana/.local/lib/orbia-rivevurerer/uninstall",
        "/home/ana/.local/share/orbia-rivevurerer/uninstall"}},
      {"XDG data folder set",
       {fs::path("/opt/x/orbia-rivevurerer"), "/home/ana", "/data/ana"},
       {"/opt/x/uninstall", "/home/ana/.local/lib/orbia-rivevurerer/uninstall",
        "/data/ana/orbia-rivevurerer/uninstall"}},
      {"relative XDG data folder is ignored",
       {fs::path("/opt/x/orbia-rivevurerer"), "/home/ana", "datos"},
       {"/opt/x/uninstall", "/home/ana/.local/lib/orbia-rivevurerer/uninstall",
        "/home/ana/.local/share/orbia-rivevurerer/uninstall"}},
      {"executable unknown",
       {std::nullopt, "/home/ana", std::nullopt},
       {"/home/ana/.local/lib/orbia-rivevurerer/uninstall",
        "/home/ana/.local/share/orbia-rivevurerer/uninstall"}},
      {"no HOME", {fs::path("/opt/x/orbia-rivevurerer"), std::nullopt, std::nullopt}, {"/opt/x/uninstall"}},
      {"empty HOME", {fs::path("/opt/x/orbia-rivevurerer"), "", std::nullopt}, {"/opt/x/uninstall"}},
      {"no HOME but an XDG data folder",
       {std::nullopt, std::nullopt, "/data/ana"},
       {"/data/ana/orbia-rivevurerer/uninstall"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& p : uninstaller_candidates(c.search)) got.push_back(p.string());
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(Uninstall, TheFirstExistingUninstallerWins) {
  TempFolder home;
  const fs::path install = home / "app";
  fs::create_directories(install);
  const fs::path programs = home / ".local/lib/orbia-rivevurerer/uninstall";
  const fs::path data = home / ".local/share/orbia-rivevurerer/uninstall";
  const UninstallSearch search{install / "orbia-rivevurerer", home.path().string(), std::nullopt};

  EXPECT_FALSE(find_uninstaller(search));
  make_script(data, "true");
  EXPECT_EQ(find_uninstaller(search), data);
  make_script(programs, "true");
  EXPECT_EQ(find_uninstaller(search), programs);
  make_script(install / "uninstall", "true");
  EXPECT_EQ(find_uninstaller(search), install / "uninstall");
}

TEST(Uninstall, StartsTheUninstallerSilentlyReleasesTheDockThenEnds) {
  TempFolder home;
  const fs::path record = home / "record";
  const fs::path installed = home / ".local/lib/orbia-rivevurerer/uninstall";
  make_script(installed, "echo \"$# $1\" > '" + record.string() + "'");
  const UninstallSearch search{home / "elsewhere/orbia-rivevurerer", home.path().string(), std::nullopt};

  std::atomic<bool> released{false};
  std::promise<std::chrono::steady_clock::time_point> ended;
  auto end_time = ended.get_future();
  const auto start = std::chrono::steady_clock::now();
  start_silent_uninstall({[&] { released = true; },
                          [&] {
                            EXPECT_TRUE(released) << "the dock is released before the end";
                            ended.set_value(std::chrono::steady_clock::now());
                          }},
                         search);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "the command returns at once";
  ASSERT_EQ(end_time.wait_for(5s), std::future_status::ready);
  EXPECT_GE(end_time.get() - start, 600ms);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(read_file(record), "1 /S\n");
}

TEST(Uninstall, WithoutUninstallerTheProgramStillEnds) {
  TempFolder home;
  std::atomic<bool> released{false};
  std::promise<void> ended;
  auto done = ended.get_future();
  start_silent_uninstall({[&] { released = true; }, [&] { ended.set_value(); }},
                         {home / "orbia-rivevurerer", home.path().string(), std::nullopt});
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(released);
}

TEST(Spawn, PassesArgumentsAndEnvironmentButNoStrayDescriptors) {
  TempFolder folder;
  const fs::path out = folder / "out";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // deliberately without close-on-exec
  ASSERT_EQ(::dup2(pipe_fds[0], 57), 57);
  const std::vector<std::string> args{
      "-c",
      "{ [ -e /proc/self/fd/57 ] && echo leaked || echo clean; echo \"$0|$1|$ORBIA_TEST_MARK\"; } > '" +
          out.string() + "'",
      "first arg", "second arg"};
  const std::pair<std::string, std::string> env[] = {{"ORBIA_TEST_MARK", "marca"}};
  ASSERT_TRUE(spawn_detached("/bin/sh", args, env));
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_file(out), "clean\nfirst arg|second arg|marca\n");
  ::close(57);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_FALSE(spawn_detached(folder / "missing-program", {}));
}

// A loopback listening socket on a port of its own choosing.
class Holder {
 public:
  Holder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Holder() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Binds like the host's activation listener; keeps the socket on success.
struct Binder {
  int port;
  int fd = -1;
  int attempts = 0;
  bool operator()() {
    ++attempts;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 4) == 0) {
      fd = s;
      return true;
    }
    ::close(s);
    return false;
  }
  ~Binder() {
    if (fd >= 0) ::close(fd);
  }
};

pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(BindRetry, OnlyARelaunchedCopyWaitsForItsPredecessor) {
  struct Case {
    const char* what;
    std::optional<std::string> mark;        // the relaunch mark, if any
    std::chrono::milliseconds freed_after;  // when the holder lets go; 0: never
    bool bound;
    int attempts;  // tries without waiting in between; 0: keeps trying until bound or the limit
    std::chrono::milliseconds at_least;
  };
  const BindRetryPolicy policy{20ms, 800ms};
  const std::string me = std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"a normal start tries once", std::nullopt, 200ms, false, 1, 0ms},
      {"a relaunch waits for the port", me, 300ms, true, 0, 250ms},
      {"a relaunch gives up at the limit", me, 0ms, false, 0, 700ms},
      // Once more straight away (the last try), with no wait before it.
      {"a relaunch whose predecessor is gone does not wait", std::to_string(dead_pid()), 0ms, false, 2, 0ms},
      {"a malformed mark counts as none", std::string("abc"), 0ms, false, 1, 0ms},
  };
  for (const auto& c : cases) {
    Holder holder;
    std::thread freeing;
    if (c.freed_after > 0ms) {
      freeing = std::thread([&] {
        std::this_thread::sleep_for(c.freed_after);
        holder.release();
      });
    }
    if (c.mark) {
      ::setenv(kRelaunchedFromVariable, c.mark->c_str(), 1);
    } else {
      ::unsetenv(kRelaunchedFromVariable);
    }
    Binder binder{holder.port()};
    const auto start = std::chrono::steady_clock::now();
    const bool bound = bind_with_relaunch_retry(std::ref(binder), policy);
    const auto took = std::chrono::steady_clock::now() - start;
    if (freeing.joinable()) freeing.join();
    EXPECT_EQ(bound, c.bound) << c.what;
    EXPECT_GE(took, c.at_least) << c.what;
    if (c.attempts == 0) {
      EXPECT_GT(binder.attempts, 2) << c.what;
      // Bounded by the limit, with room for a slow machine.
      EXPECT_LE(took, policy.limit + 1200ms) << c.what;
    } else {
      // Counted rather than timed, however busy the machine: the tries, and
      // no waiting out the limit.
      EXPECT_EQ(binder.attempts, c.attempts) << c.what;
      EXPECT_LT(took, policy.limit) << c.what;
    }
    EXPECT_EQ(std::getenv(kRelaunchedFromVariable), nullptr) << c.what << ": mark not cleared";
  }
}

// A real relaunch, through a small program built from the same library: the
// new copy gets the same arguments and binds the port its predecessor held,
// even when the predecessor holds it for a while after starting the copy.
TEST(Relaunch, NewCopyGetsTheSameArgumentsAndTheActivationPort) {
  for (const std::string mode : {"plain", "linger"}) {
    TempFolder folder;
    const fs::path report = folder / "report";
    Holder probe;  // only to pick a free port
    const int port = probe.port();
    probe.release();
    const std::string command = std::string(ORBIA_RELAUNCH_DRIVER) + " '" + report.string() + "' " +
                                std::to_string(port) + " " + mode + " 'sala 2' ''";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << mode;
    EXPECT_EQ(WEXITSTATUS(status), 0) << mode;
    const std::string expected_second = "second: args=5 [" + report.string() + "][" + std::to_string(port) +
                                        "][" + mode + "][sala 2][] bound=yes\n";
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (read_file(report).find("second:") == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    const std::string text = read_file(report);
    EXPECT_NE(text.find(expected_second), std::string::npos) << mode << ":\n" << text;
    if (mode == "plain") {
      EXPECT_EQ(text.rfind("first: cleaned up\n", 0), 0u) << text;
    }
  }
}

}  // namespace
}  // namespace orbia::lifecycle
