/*
 * Lets a worker thread ask for a save location and sleep until the answer comes from the GTK
 * thread. The request is posted to the main loop, which builds and shows the dialog; the response
 * handler later fulfils a promise whose future the worker is waiting on. A second entry point
 * answers from a directory without any window.
 */
#include "save_dialog.hpp"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "main_thread.hpp"

namespace morvalen::platform {
namespace {

struct SaveDialogState {
    std::promise<SaveDialogAnswer> answer;
};

// Runs on the main loop's thread. A response other than accept passes on a default-constructed
// SaveDialogAnswer, the same value the test variant returns for a cancel.
void on_save_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& state = *static_cast<std::shared_ptr<SaveDialogState>*>(data);
    SaveDialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        // g_file_get_path gives null for a location with no local path, such as a remote share;
        // the URI is then returned instead, marked by its kind.
        if (gchar* path = g_file_get_path(file)) {
            answer = {SaveDialogAnswer::Kind::path, path};
            g_free(path);
        } else {
            gchar* uri = g_file_get_uri(file);
            answer = {SaveDialogAnswer::Kind::uri, uri};
            g_free(uri);
        }
        g_object_unref(file);
    }
    state->answer.set_value(std::move(answer));
    // Drops the reference taken when the dialog was created. It comes last because the handler's
    // data is freed along with the dialog's signal connection.
    g_object_unref(dialog);
}

}  // namespace

// Calling this on the main loop's thread would deadlock: the wait at the end would block the loop
// that has to run the posted lambda and deliver the response.
SaveDialogAnswer run_save_dialog(GtkWindow* parent, const SaveDialogRequest& request,
                                 const std::optional<std::filesystem::path>& shown_log) {
    auto state = std::make_shared<SaveDialogState>();
    auto future = state->answer.get_future();
    post_to_main([parent, state, request, shown_log] {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_folder(chooser, request.initial_folder.c_str());
        gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
        // Both parts are needed for a filter: the extension "txt" becomes the pattern "*.txt". The
        // chooser takes over the filter's floating reference, so there is no unref here.
        if (request.filter_name && request.filter_extension) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter_name->c_str());
            gtk_file_filter_add_pattern(filter, ("*." + *request.filter_extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        // The signal carries only a raw pointer, so a heap-allocated shared_ptr keeps the promise
        // alive after this lambda returns; the destroy callback deletes it.
        auto held = std::make_unique<std::shared_ptr<SaveDialogState>>(state);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(&on_save_dialog_response), held.release(),
            +[](gpointer data, GClosure*) {
                delete static_cast<std::shared_ptr<SaveDialogState>*>(data);
            },
            GConnectFlags{});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        if (shown_log) {
            const nlohmann::json line = {
                {"dialog", "save"},
                {"title", request.title},
                {"visible", gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(dialog)) == TRUE}};
            std::ofstream(*shown_log, std::ios::app) << line.dump() << "\n";
        }
    });
    return future.get();
}

SaveDialogAnswer answer_save_dialog_for_test(const std::filesystem::path& dir,
                                             const SaveDialogRequest& request) {
    nlohmann::json line = {
        {"title", request.title},
        {"suggestedName", request.suggested_name},
        {"initialFolder", request.initial_folder.string()},
        {"filterName", request.filter_name ? nlohmann::json(*request.filter_name) : nullptr},
        {"filterExtension",
         request.filter_extension ? nlohmann::json(*request.filter_extension) : nullptr}};
    std::ofstream(dir / "save-dialog.jsonl", std::ios::app) << line.dump() << "\n";
    // Checked after the request is written, so a cancelled dialog is recorded too.
    if (std::filesystem::exists(dir / "cancel"))
        return {};
    return {SaveDialogAnswer::Kind::path, (dir / request.suggested_name).string()};
}

}  // namespace morvalen::platform
