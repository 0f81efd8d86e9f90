// The save dialog of save_chat_file_download.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "commands.hpp"

namespace morvalen::platform {

// Shows GtkFileChooserNative modal to `parent` on the window's thread and blocks the calling
// worker thread until the user answers; the main loop keeps running meanwhile. With `shown_log`
// (a test hook, see test_hooks.hpp) a line is appended to that file once the dialog is up.
SaveDialogAnswer run_save_dialog(GtkWindow* parent, const SaveDialogRequest& request,
                                 const std::optional<std::filesystem::path>& shown_log);

// Test stand-in (see test_hooks.hpp): records the request in <dir>/save-dialog.jsonl and
// chooses <dir>/<suggested name>, or cancels while <dir>/cancel exists.
SaveDialogAnswer answer_save_dialog_for_test(const std::filesystem::path& dir,
                                             const SaveDialogRequest& request);

}  // namespace morvalen::platform
