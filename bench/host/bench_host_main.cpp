// The host with the benchmark probe (bench_probe.h): prints "READY" once the
// page's own scripts have run and "APPEND <n>" for each batch of feed
// messages, then carries on as the program does.
#include "bench_probe.h"
#include "host_app.h"

int main(int argc, char** argv) {
  orbia::host::HostExtras extras;
  extras.configure_content = [](WebKitUserContentManager* content) { orbia::bench::add_probe(content); };
  return orbia::host::run_host(argc, argv, extras);
}
