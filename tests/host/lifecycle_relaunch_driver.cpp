// A stand-in program for the relaunch test. The first copy takes the port and
// restarts itself, either through the relaunch itself ("plain") or by
// starting the new copy and lingering 400 ms with the port still held
// ("linger"), as a host slow to tear down would; the second copy binds with
// the relaunch retry and reports what it received.
// Arguments: report-file port mode extra...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "lifecycle/process_start.h"
#include "lifecycle/restart.h"

namespace {

int bind_port(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec on purpose
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 4) == 0) return s;
  ::close(s);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  orbia::lifecycle::remember_start(argc, argv);
  if (argc < 4) return 2;
  const std::string report = argv[1];
  const int port = std::atoi(argv[2]);
  const std::string mode = argv[3];
  const bool second = std::getenv(orbia::lifecycle::kRelaunchedFromVariable) != nullptr;
  int fd = -1;
  const bool bound = orbia::lifecycle::bind_with_relaunch_retry([&] { return (fd = bind_port(port)) >= 0; });
  if (second) {
    std::ofstream out(report, std::ios::app);
    const auto args = orbia::lifecycle::program_arguments();
    out << "second: args=" << args.size() << " ";
    for (const auto& a : args) out << "[" << a << "]";
    out << " bound=" << (bound ? "yes" : "no") << "\n";
    return 0;
  }
  if (!bound) return 3;
  if (mode == "linger") {
    if (!orbia::lifecycle::start_new_copy()) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return 0;
  }
  orbia::lifecycle::relaunch([&] { std::ofstream(report, std::ios::app) << "first: cleaned up\n"; });
}
