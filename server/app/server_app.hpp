#pragma once
// Runs a whole morvalen-server process: flags, data folder lock, store, modules, listeners,
// signals. main() only lists the modules.

#include <memory>
#include <vector>

#include "app/module.hpp"

namespace morvalen::app {

// Returns the process exit code. `modules` start in their order and stop in the reverse order.
int run_server(int argc, char** argv, std::vector<std::unique_ptr<Module>> modules);

}  // namespace morvalen::app
