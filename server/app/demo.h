// First-run demonstration data for the README's run command: an administrator
// and an exit password, both generated and printed once, a laboratory and a
// few promotions with generated pictures. Does nothing once a user exists.
#pragma once

#include "config.h"
#include "store.h"

namespace orbia::app {

int init_demo(api::Config& config, store::Store& store);

}  // namespace orbia::app
