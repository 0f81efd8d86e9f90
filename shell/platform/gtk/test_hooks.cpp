/*
 * Turns environment variables into a TestHooks value: a switch counts only when it is exactly "1",
 * a path only when it is not empty.
 */
#include "test_hooks.hpp"

#include <cstdlib>
#include <string_view>

namespace morvalen::platform {

TestHooks TestHooks::from_environment() {
    TestHooks hooks;
    // Read before the automation check, whose early return would otherwise skip it.
    if (const char* paint = std::getenv("MORVALEN_TEST_FIRST_PAINT");
        paint != nullptr && std::string_view(paint) == "1") {
        hooks.report_first_paint = true;
    }
    const char* automation = std::getenv("MORVALEN_TEST_AUTOMATION");
    if (automation == nullptr || std::string_view(automation) != "1")
        return hooks;
    hooks.automation = true;
    // An empty variable leaves the optional unset, so it never holds an empty path.
    if (const char* log = std::getenv("MORVALEN_TEST_OPENER_LOG"); log != nullptr && *log != '\0') {
        hooks.opener_log = log;
    }
    if (const char* dir = std::getenv("MORVALEN_TEST_SAVE_DIR"); dir != nullptr && *dir != '\0') {
        hooks.save_dir = dir;
    }
    if (const char* log = std::getenv("MORVALEN_TEST_DIALOG_LOG"); log != nullptr && *log != '\0') {
        hooks.dialog_log = log;
    }
    if (const char* log = std::getenv("MORVALEN_TEST_STARTED_LOG");
        log != nullptr && *log != '\0') {
        hooks.started_log = log;
    }
    return hooks;
}

}  // namespace morvalen::platform
