// Ending and restarting the process.
#pragma once

#include "host_app.h"

namespace orbia::host {

// Ends the process now with `code`.
[[noreturn]] void exit_process(int code);

// Starts a new copy of the executable with app.args, then ends this process
// with code 0. The activation port is released first so the new copy binds
// it instead of taking itself for a second instance. Without a known path
// the process just ends.
[[noreturn]] void relaunch_process(HostApp& app);

}  // namespace orbia::host
