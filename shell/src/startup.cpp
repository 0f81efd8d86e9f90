/*
 * Assembles the program's read-only context and refuses to start without an embedded index.html.
 */
#include "startup.hpp"

#include <stdexcept>

namespace morvalen {

std::unique_ptr<AppContext> build_app_context(const BuildSettings& settings,
                                              const EmbeddedFileTable& files) {
    if (files.find("/index.html") == nullptr) {
        throw std::runtime_error(
            "the embedded interface has no index.html; build the interface "
            "(make ui) before the shell");
    }
    // The context keeps a reference to `files`, so the table must outlive it.
    return std::make_unique<AppContext>(
        AppContext{make_app_config(settings), files, PermissionSet::application_default()});
}

}  // namespace morvalen
