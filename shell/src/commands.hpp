// The native command table: the six commands the interface may invoke through the script bridge,
// and what they need from the platform.
//
// | command                   | arguments         | result                          |
// |---------------------------|-------------------|---------------------------------|
// | shell_open                | url               | null                            |
// | restart_app               |                   | null                            |
// | save_chat_file_download   | url, fileName     | saved path, or null (cancelled) |
// | fetch_update_config       |                   | the update document (any JSON)  |
// | download_update_file      | url               | path of the downloaded file     |
// | install_update_file       | filePath          | ""                              |
//
// Every failure is one plain text (CommandError), which the page receives as the rejection value.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app_config.hpp"

namespace morvalen {

class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SaveDialogRequest {
    std::string title;
    std::string suggested_name;
    std::filesystem::path initial_folder;
    // One filter, present only when the suggested name has an extension.
    std::optional<std::string> filter_name;
    std::optional<std::string> filter_extension;
};

struct SaveDialogAnswer {
    enum class Kind { cancelled, path, uri };
    Kind kind = Kind::cancelled;
    std::string value;  // the chosen path, or the URI when the dialog gave no local path
};

// What the commands need from the platform. Every method may be called from any thread.
class ShellHost {
  public:
    virtual ~ShellHost() = default;
    // Queues an event for every application page; delivered in emission order.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    // Ends the event loop; the process then exits with `code`.
    virtual void request_exit(int code) = 0;
    // Shows the save dialog modal to the main window and blocks the calling thread (never the
    // window's thread) until the user answers. Throws std::runtime_error if it cannot be shown.
    virtual SaveDialogAnswer show_save_dialog(const SaveDialogRequest& request) = 0;
    // Hands `url` to the system's default handler as one argument, never through a shell.
    // Throws std::runtime_error with the system's text. Not from the window's thread.
    virtual void open_with_system(const std::string& url) = 0;
    // Starts `program` without arguments and does not wait. Throws std::runtime_error.
    virtual void start_program(const std::filesystem::path& program) = 0;
};

// The folder of the last successful save; lives only as long as the process.
class SaveFolderMemory {
  public:
    std::optional<std::filesystem::path> get() const;
    void set(std::filesystem::path folder);

  private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> folder_;
};

// True for what the link-opening facility accepts: mailto:, tel:, http:// and https:// texts.
bool is_openable_link(std::string_view url);

// The folder the save dialog opens in when no earlier save applies: "Downloads" in HOME (or
// USERPROFILE), else the working folder.
std::filesystem::path default_download_folder();

inline constexpr std::string_view kProgressEvent = "update-download-progress";

class NativeCommands {
  public:
    using Handler =
        std::function<nlohmann::json(NativeCommands&, const nlohmann::json& args, ShellHost& host)>;

    explicit NativeCommands(const AppConfig& config);

    bool has(std::string_view name) const { return table_.find(name) != table_.end(); }

    // Runs a command on the calling thread (a worker thread: commands block on network and disk).
    // Throws CommandError with the text for the page.
    nlohmann::json invoke(std::string_view name, const nlohmann::json& args, ShellHost& host);

    nlohmann::json shell_open(const std::string& url, ShellHost& host);
    nlohmann::json restart_app(ShellHost& host);
    nlohmann::json save_chat_file_download(const std::string& url, const std::string& file_name,
                                           ShellHost& host);
    nlohmann::json fetch_update_config();
    nlohmann::json download_update_file(const std::string& url, ShellHost& host);
    nlohmann::json install_update_file(const std::string& file_path, ShellHost& host);

    const SaveFolderMemory& last_save_folder() const { return last_save_folder_; }

  private:
    std::filesystem::path initial_save_folder() const;
    void fetch_signature(const std::string& url, const std::filesystem::path& target);

    const AppConfig& config_;
    SaveFolderMemory last_save_folder_;
    const std::map<std::string, Handler, std::less<>> table_;
};

}  // namespace morvalen
