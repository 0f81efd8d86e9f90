// End-to-end test support (MORVALEN_TEST_STARTED_LOG, see test_hooks.hpp): a program started by
// something other than the test driver (an installer after an update) says that it is up.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace morvalen::platform {

// Once `view` has finished loading its first page, appends {"version", "pid", "uri"} as one JSON
// line to `log`.
void report_start_when_loaded(WebKitWebView* view, const std::filesystem::path& log,
                              const std::string& version);

}  // namespace morvalen::platform
