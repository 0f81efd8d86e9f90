// Switches for the end-to-end tests, read from the environment at start. None of them is set in
// normal use; they exist so that tests can drive the real program under a virtual display:
//
//   MORVALEN_TEST_AUTOMATION=1   allow WebKitWebDriver to drive the window (required for the
//                                others to take effect)
//   MORVALEN_TEST_OPENER_LOG=F   append each URL handed to the system opener to file F instead
//                                of opening it
//   MORVALEN_TEST_SAVE_DIR=D     answer the save dialog without showing it: append the dialog's
//                                request as one JSON line to D/save-dialog.jsonl and choose
//                                D/<suggested name>, or cancel while the file D/cancel exists
//   MORVALEN_TEST_DIALOG_LOG=F   append one JSON line to F each time the real save dialog has
//                                been shown ({"dialog": "save", "title", "visible"}), so a test
//                                can wait for the dialog instead of guessing how long it takes
//   MORVALEN_TEST_STARTED_LOG=F  append {"version", "pid", "uri"} as one JSON line to F once the
//                                start page has loaded; an update test learns from it that the
//                                installer started the new version
//   MORVALEN_TEST_FIRST_PAINT=1  for the start-up benchmark (works without automation): print
//                                "first-paint-epoch-ms <ms since the epoch>" once the start page
//                                has loaded and two frames have been drawn, then end
#pragma once

#include <filesystem>
#include <optional>

namespace morvalen::platform {

struct TestHooks {
    bool automation = false;
    std::optional<std::filesystem::path> opener_log;
    std::optional<std::filesystem::path> save_dir;
    std::optional<std::filesystem::path> dialog_log;
    std::optional<std::filesystem::path> started_log;
    bool report_first_paint = false;

    static TestHooks from_environment();
};

}  // namespace morvalen::platform
