#include "activation_service.h"

#include <thread>

#include "host_contract.h"

namespace orbia::host {

void start_activation_service(HostApp& app) {
  std::thread([&app] {
    app.activation->serve([&app] { run_on_main([&app] { app.contract->activated(); }); });
  }).detach();
}

}  // namespace orbia::host
