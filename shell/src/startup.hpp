// Process start of the desktop program.
#pragma once

#include <memory>

#include "app_config.hpp"
#include "embedded_files.hpp"
#include "permissions.hpp"

namespace morvalen {

// Built once at start, read-only afterwards.
struct AppContext {
    AppConfig config;
    const EmbeddedFileTable& files;
    PermissionSet permissions;
};

// Throws std::exception naming what is wrong with the built-in configuration.
std::unique_ptr<AppContext> build_app_context(const BuildSettings& settings,
                                              const EmbeddedFileTable& files);

// The interface files compiled into this executable.
const EmbeddedFileTable& interface_files();

// Builds the context, opens the main window and runs the event loop until the window closes or
// the interface asks the program to end. Implemented by the platform layer.
int run();

}  // namespace morvalen
