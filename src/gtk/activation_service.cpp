#include "activation_service.h"

#include <thread>

#include "window_operations.h"

namespace orbia::host {

void start_activation_service(HostApp& app) {
  std::thread([&app] {
    app.activation->serve([&app] { run_on_main([&app] { activate_main_window(app); }); });
  }).detach();
}

}  // namespace orbia::host
