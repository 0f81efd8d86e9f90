/*
 * Runs the commands that the page calls by name. invoke() finds the handler in a fixed table; the
 * handler pulls the text arguments out of the JSON and calls the matching method. Transfers go
 * through http_get with one callback that judges the response head and one that takes body pieces,
 * and failures are then sorted in the order not sent, bad status, broken body. An update takes two
 * calls: the download leaves the file and, if available, its signature side by side, and the
 * install step starts the file only after checking that signature. The last save folder is the one
 * state that changes between calls.
 */
#include "commands.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <system_error>

#include "file_names.hpp"
#include "http_client.hpp"
#include "percent_decode.hpp"
#include "update_signature.hpp"
#include "utf8.hpp"

namespace morvalen {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The order of the tests matters: operator[] on a const json requires that the key exists, so it
// is reached only after is_object() and contains() have held. A number or null under the key is
// refused, not converted to text.
std::string require_text(const json& args, const char* key, std::string_view command) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        throw CommandError("invalid args for command " + std::string(command) +
                           ": missing text argument " + key);
    }
    return args[key].get<std::string>();
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    // With this return for blank text out of the way, the second search is sure to find a
    // character. For " a b\n", first is 1 and last is 3, so three characters remain: "a b".
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(first, last - first + 1));
}

std::string status_text(const HttpResponseHead& head) {
    return std::to_string(head.status) + " " + std::string(reason_phrase(head.status));
}

// Takes an errno value, which is what generic_category() describes. On Linux, ENOENT gives "No
// such file or directory (os error 2)".
std::string system_error_text(int err) {
    return std::error_code(err, std::generic_category()).message() + " (os error " +
           std::to_string(err) + ")";
}

// A path for a file URI on this machine ("file:///x", "file://localhost/x"); nullopt otherwise.
std::optional<fs::path> local_path_from_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.substr(0, kScheme.size()) != kScheme)
        return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    if (rest.substr(0, 9) == "localhost")
        rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/')
        return std::nullopt;
    return fs::path(percent_decode(rest));
}

// "<url>.sig", keeping a query string or fragment after the signature's name.
std::string signature_url(const std::string& url) {
    // The suffix belongs to the path, not to the query: "a.bin?v=1" becomes "a.bin.sig?v=1".
    const std::size_t cut = url.find_first_of("?#");
    if (cut == std::string::npos)
        return url + ".sig";
    return url.substr(0, cut) + ".sig" + url.substr(cut);
}

}  // namespace

// Returns a copy made under the lock, so the caller can keep using it while another thread stores
// a new folder.
std::optional<fs::path> SaveFolderMemory::get() const {
    const std::lock_guard lock(mutex_);
    return folder_;
}

void SaveFolderMemory::set(fs::path folder) {
    const std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
}

bool is_openable_link(std::string_view url) {
    // Compiled once, on the first call. The scheme must stand at the very start in lower case,
    // followed by a word character and at least one more character: "tel:12" passes because \w+
    // gives its last digit back to .+, while "tel:1" fails.
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), pattern);
}

fs::path default_download_folder() {
    // HOME wins over USERPROFILE. A variable that is unset, empty or not valid UTF-8 is passed
    // over. Whether the folder exists is not tested here; save_chat_file_download() tries to
    // create it before showing the dialog.
    for (const char* variable : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0' && is_valid_utf8(value)) {
            return fs::path(value) / "Downloads";
        }
    }
    return fs::path(".");
}

// The configuration is held by reference, so the caller's AppConfig must outlive this object. The
// handlers capture nothing and receive the object as an argument; they check the page's arguments,
// so the methods themselves deal in plain strings.
NativeCommands::NativeCommands(const AppConfig& config)
    : config_(config),
      table_{
          {"shell_open",
           [](NativeCommands& c, const json& a, ShellHost& h) {
               return c.shell_open(require_text(a, "url", "shell_open"), h);
           }},
          {"restart_app",
           [](NativeCommands& c, const json&, ShellHost& h) { return c.restart_app(h); }},
          {"save_chat_file_download",
           [](NativeCommands& c, const json& a, ShellHost& h) {
               return c.save_chat_file_download(
                   require_text(a, "url", "save_chat_file_download"),
                   require_text(a, "fileName", "save_chat_file_download"), h);
           }},
          {"fetch_update_config",
           [](NativeCommands& c, const json&, ShellHost&) { return c.fetch_update_config(); }},
          {"download_update_file",
           [](NativeCommands& c, const json& a, ShellHost& h) {
               return c.download_update_file(require_text(a, "url", "download_update_file"), h);
           }},
          {"install_update_file",
           [](NativeCommands& c, const json& a, ShellHost& h) {
               return c.install_update_file(require_text(a, "filePath", "install_update_file"), h);
           }},
      } {}

json NativeCommands::invoke(std::string_view name, const json& args, ShellHost& host) {
    // The map's transparent comparison lets a string_view be looked up without building a string.
    // The table is const, so several threads can search it without a lock.
    const auto it = table_.find(name);
    if (it == table_.end())
        throw CommandError("command " + std::string(name) + " not found");
    return it->second(*this, args, host);
}

json NativeCommands::shell_open(const std::string& url, ShellHost& host) {
    // Tested before the host sees the text, so that a scheme such as file: is not handed to the
    // system's handler.
    if (!is_openable_link(url)) {
        throw CommandError("Failed to open URL: only http, https, mailto and tel links are opened");
    }
    try {
        host.open_with_system(url);
    } catch (const std::exception& e) {
        throw CommandError(std::string("Failed to open URL: ") + e.what());
    }
    return nullptr;
}

json NativeCommands::restart_app(ShellHost& host) {
    // Only asks the host to exit with code 0; nothing here starts the program again.
    host.request_exit(0);
    return nullptr;
}

fs::path NativeCommands::initial_save_folder() const {
    if (const auto last = last_save_folder_.get()) {
        std::error_code ec;
        // The remembered folder may have been deleted or unmounted since the last save. With the
        // error code form, a folder that cannot be examined leads to the default instead of an
        // exception.
        if (fs::is_directory(*last, ec))
            return *last;
    }
    return default_download_folder();
}

// Asks for the target first and downloads afterwards, so a cancelled dialog costs no transfer. The
// calling thread is blocked by both the dialog and the network.
json NativeCommands::save_chat_file_download(const std::string& url, const std::string& file_name,
                                             ShellHost& host) {
    // A blank address is refused before the user is asked anything. trim() serves this test only;
    // url itself is passed on as given.
    if (trim(url).empty())
        throw CommandError("下载地址无效");

    SaveDialogRequest request;
    request.title = "保存文件";
    request.suggested_name = sanitize_file_name(file_name);
    request.initial_folder = initial_save_folder();
    {
        std::error_code ignored;  // the dialog copes with a folder it cannot open
        fs::create_directories(request.initial_folder, ignored);
    }
    // Taken from the sanitized name, so the filter agrees with the name the dialog proposes.
    // "a.tar.gz" gives "gz"; "README" has no extension and leaves both filter fields unset.
    if (const std::string ext = file_extension(request.suggested_name); !ext.empty()) {
        request.filter_name = "文件";
        request.filter_extension = ext;
    }

    SaveDialogAnswer answer;
    try {
        answer = host.show_save_dialog(request);
    } catch (const std::exception& e) {
        throw CommandError(std::string("保存对话框失败: ") + e.what());
    }
    // nullptr turns into JSON null, which lets the page tell a cancelled dialog from a saved path.
    if (answer.kind == SaveDialogAnswer::Kind::cancelled)
        return nullptr;
    fs::path target;
    if (answer.kind == SaveDialogAnswer::Kind::uri) {
        // The file is written through an ordinary stream, so a URI is of use only if it maps to a
        // path on this machine.
        const auto local = local_path_from_uri(answer.value);
        if (!local)
            throw CommandError("无效的保存路径: " + answer.value);
        target = *local;
    } else {
        target = answer.value;
    }

    const fs::path folder = target.parent_path();
    // A bare file name has an empty parent, and then there is nothing to create. A folder that
    // already exists is not an error for create_directories().
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw CommandError("无法创建保存目录: " + ec.message());
    }

    // The body is held in memory and the file created only once all of it has arrived, so a
    // failed transfer never leaves a file behind.
    std::string body;
    HttpResponseHead head;
    // The head is copied out because its status is needed again once the transfer is over.
    // Returning false for an unsuccessful status asks for the transfer to stop before its body is
    // collected.
    const HttpResult result = http_get(url, {[&](const HttpResponseHead& h) {
                                                 head = h;
                                                 return h.success();
                                             },
                                             [&](std::string_view chunk) {
                                                 body.append(chunk);
                                                 return true;
                                             }});
    if (result.outcome == HttpOutcome::send_failed)
        throw CommandError("下载失败: " + result.error);
    // Comes before the body_failed test, so that a refused answer is reported by its HTTP status
    // whatever outcome stopping it yields.
    if (!head.success())
        throw CommandError("下载失败: HTTP " + status_text(head));
    if (result.outcome == HttpOutcome::body_failed) {
        throw CommandError("读取文件失败: " + result.error);
    }

    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out)
        throw CommandError("无法写入文件: " + system_error_text(errno));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Closing flushes what the stream still buffers and marks the stream as failed if that does
    // not work, so a disk that fills up only at this point is caught by the next test.
    out.close();
    if (!out)
        throw CommandError("写入文件失败: " + system_error_text(errno));

    // Set only after the file is written in full; the earlier exits keep the previous folder. A
    // target without a folder part was written relative to the working folder, hence
    // current_path().
    last_save_folder_.set(folder.empty() ? fs::current_path() : folder);
    // File names may hold bytes that are not UTF-8, and by default the JSON library throws when it
    // serializes such a string.
    return utf8_lossy(target.string());
}

json NativeCommands::fetch_update_config() {
    std::string body;
    HttpResponseHead head;
    const HttpResult result =
        http_get(config_.update_config_url(), {[&](const HttpResponseHead& h) {
                                                   head = h;
                                                   return h.success();
                                               },
                                               [&](std::string_view chunk) {
                                                   body.append(chunk);
                                                   return true;
                                               }});
    if (result.outcome == HttpOutcome::send_failed) {
        throw CommandError("Failed to fetch update config: " + result.error);
    }
    if (!head.success())
        throw CommandError("HTTP error: " + status_text(head));
    // A body that broke off is reported under the same prefix as one that is malformed, and is not
    // given to the parser.
    if (result.outcome == HttpOutcome::body_failed) {
        throw CommandError("Failed to parse JSON: " + result.error);
    }
    try {
        // The document goes back as parsed, without a check of its shape. An empty body is a parse
        // error too.
        return json::parse(body);
    } catch (const json::exception& e) {
        throw CommandError(std::string("Failed to parse JSON: ") + e.what());
    }
}

// The head callback opens the file, the body callback gathers pieces, and write_chunk() writes
// them and reports progress. The last, partly filled chunk is written after http_get returns.
json NativeCommands::download_update_file(const std::string& url, ShellHost& host) {
    fs::path target;
    try {
        // update_file_name() leaves no slash in the name. That matters because operator/ drops its
        // left side when the right side is an absolute path.
        target = fs::temp_directory_path() / update_file_name(url);
    } catch (const fs::filesystem_error& e) {
        throw CommandError(std::string("Failed to create file: ") + e.what());
    }

    std::ofstream file;
    std::string failure;  // set by a callback that stopped the transfer
    std::uint64_t total = 0;
    std::uint64_t downloaded = 0;
    HttpResponseHead head;

    // The network hands over pieces of at most 16 KiB. Pieces that arrive back to back are
    // gathered into one chunk (written and reported together) so that a fast download does not
    // cost a disk write and a page event per 16 KiB; a slow one still reports at least every
    // 100 ms while data flows.
    constexpr std::size_t kChunkBytes = 256 * 1024;
    constexpr auto kMaxChunkDelay = std::chrono::milliseconds(100);
    std::string chunk;
    chunk.reserve(kChunkBytes);
    auto chunk_started = std::chrono::steady_clock::now();
    // Returns false with the reason in `failure`. An empty chunk counts as success and emits
    // nothing, so the closing call after the transfer sends no extra event when everything is
    // already written.
    const auto write_chunk = [&]() -> bool {
        if (chunk.empty())
            return true;
        if (!file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
            failure = "Failed to write chunk: " + system_error_text(errno);
            return false;
        }
        downloaded += chunk.size();
        chunk.clear();
        // The page gets a percentage if the length is known, otherwise the byte count so far:
        // 262144 of 1048576 bytes give 25.0, and with total 0 the payload is 262144. The count
        // already includes the chunk just written.
        const json progress =
            total > 0 ? json(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0)
                      : json(downloaded);
        host.emit(std::string(kProgressEvent), progress);
        return true;
    };

    const HttpResult result =
        http_get(url, {[&](const HttpResponseHead& h) {
                           head = h;
                           // A refused answer leaves before the removal below, so a file from an
                           // earlier download stays as it was.
                           if (!h.success())
                               return false;
                           total = h.content_length.value_or(0);
                           // Unlink first: an existing file, or a link someone placed under this
                           // name in the shared temporary folder, is replaced rather than written
                           // through.
                           std::error_code ignored;
                           fs::remove(target, ignored);
                           file.open(target, std::ios::binary | std::ios::trunc);
                           if (!file) {
                               failure = "Failed to create file: " + system_error_text(errno);
                               return false;
                           }
                           return true;
                       },
                       [&](std::string_view piece) {
                           // The clock starts with the first piece of a chunk, so idle time before
                           // that piece does not count towards the delay.
                           if (chunk.empty())
                               chunk_started = std::chrono::steady_clock::now();
                           chunk.append(piece);
                           // Sixteen full pieces of 16 KiB make up the 256 KiB. Both limits are
                           // tested only when a piece arrives, after it has been appended, so a
                           // chunk can end up somewhat larger than kChunkBytes.
                           if (chunk.size() < kChunkBytes &&
                               std::chrono::steady_clock::now() - chunk_started < kMaxChunkDelay) {
                               return true;
                           }
                           return write_chunk();
                       }});
    if (result.outcome == HttpOutcome::send_failed) {
        throw CommandError("Failed to download: " + result.error);
    }
    if (!head.success())
        throw CommandError("HTTP error: " + status_text(head));
    // A callback that stopped the transfer knows the exact reason, so its text goes ahead of the
    // general read error below.
    if (!failure.empty())
        throw CommandError(failure);
    // What arrived before a failure still goes to the file, as it would have unbuffered.
    if (!write_chunk())
        throw CommandError(failure);
    if (result.outcome == HttpOutcome::body_failed) {
        throw CommandError("Failed to read chunk: " + result.error);
    }
    if (!file.is_open()) {
        // A 2xx answer always opens the file in on_head; guard anyway.
        throw CommandError("Failed to create file: the response ended before it began");
    }
    // Flushes the stream, so late write errors show up here, before the signature is fetched and
    // the path is returned.
    file.close();
    if (!file)
        throw CommandError("Failed to write chunk: " + system_error_text(errno));

    fetch_signature(url, target);
    return utf8_lossy(target.string());
}

void NativeCommands::fetch_signature(const std::string& url, const fs::path& target) {
    // A signature that cannot be fetched is not an error here: the install step refuses the
    // installer and says why. A stale one from an earlier download must not linger.
    fs::path sig_path = target;
    // Appends to the name without a separator: "a.bin" becomes "a.bin.sig" in the same folder.
    // install_update_file() builds the name the same way, and the two must stay in step.
    sig_path += ".sig";
    std::error_code ignored;
    fs::remove(sig_path, ignored);

    constexpr std::size_t kMaxSignatureBytes = 4096;
    std::string body;
    bool ok = false;
    const HttpResult result =
        http_get(signature_url(url), {[&](const HttpResponseHead& h) {
                                          ok = h.success();
                                          return ok;
                                      },
                                      [&](std::string_view chunk) {
                                          body.append(chunk);
                                          // Ends the transfer once the body has passed the limit;
                                          // exactly 4096 bytes are still accepted.
                                          return body.size() <= kMaxSignatureBytes;
                                      }});
    // A good head is not enough, since the body can break off later; a partial signature is not
    // written.
    if (!ok || result.outcome != HttpOutcome::completed)
        return;
    std::ofstream out(sig_path, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
}

json NativeCommands::install_update_file(const std::string& file_path, ShellHost& host) {
    const fs::path file(file_path);
    std::error_code ec;
    // A path that cannot be examined makes exists() return false, so it is reported as not found
    // as well.
    if (!fs::exists(file, ec))
        throw CommandError("File not found: " + file_path);
    // Must stay ahead of the signature check, which dereferences the optional key.
    if (!config_.updater_public_key) {
        throw CommandError(
            "Failed to start installer: this build has no updater public key, so the installer "
            "cannot be verified");
    }
    fs::path sig_path = file;
    sig_path += ".sig";
    // An empty reason means the signature was accepted; other text goes to the page as the
    // explanation.
    if (const std::string reason =
            check_update_signature(file, sig_path, *config_.updater_public_key);
        !reason.empty()) {
        throw CommandError("Failed to start installer: " + reason);
    }
    // Files created through a stream have no execute permission on POSIX systems. The bit is added
    // to the existing ones, and only after the signature was accepted.
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, ec);
    if (ec)
        throw CommandError("Failed to start installer: " + ec.message());
    try {
        host.start_program(file);
    } catch (const std::exception& e) {
        throw CommandError(std::string("Failed to start installer: ") + e.what());
    }
    // The host does not wait for the program, so this result says that it was started, not that it
    // finished.
    return "";
}

}  // namespace morvalen
