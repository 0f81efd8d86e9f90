/*
 * Runs NativeCommands against a loopback HTTP server and a recording host, and checks return
 * values, files on disk and failure texts. A test first sets up routes and the host's dialog
 * answer, then calls a command with that host; a failure arrives as CommandError and failure_of
 * turns it into text to compare. The fixture points TMPDIR and HOME into a folder of its own, so
 * downloads and saves stay inside it. InstallTest adds a fresh key pair, which lets the signature
 * checks run on real signatures. Name cleaning and settings validation are tested without the
 * fixture.
 */
#include "commands.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "file_names.hpp"
#include "loopback_http_server.hpp"
#include "update_signature.hpp"

namespace {
namespace fs = std::filesystem;
using morvalen::CommandError;
using morvalen::NativeCommands;
using morvalen::SaveDialogAnswer;
using morvalen::SaveDialogRequest;
using morvalen::testing::LoopbackHttpServer;
using nlohmann::json;

// Records what the commands ask of the platform and answers the save dialog as told.
class FakeHost : public morvalen::ShellHost {
  public:
    void emit(const std::string& event, const json& payload) override {
        const std::lock_guard lock(mutex);
        events.emplace_back(event, payload);
    }
    void request_exit(int code) override { exit_codes.push_back(code); }
    // The request is recorded before the possible throw, so a failing dialog still leaves its
    // request in the list.
    SaveDialogAnswer show_save_dialog(const SaveDialogRequest& request) override {
        dialogs.push_back(request);
        if (dialog_fails)
            throw std::runtime_error("no display");
        return dialog_answer;
    }
    void open_with_system(const std::string& url) override {
        // Throws before recording, so opened holds just the addresses that were accepted. The
        // plain runtime_error also makes the command turn a platform failure into its own
        // CommandError.
        if (opener_fails)
            throw std::runtime_error("no handler for this address");
        opened.push_back(url);
    }
    void start_program(const fs::path& program) override { started.push_back(program); }

    // Guards events while emit appends. The tests read events without it, after the command has
    // returned.
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> events;
    std::vector<int> exit_codes;
    std::vector<SaveDialogRequest> dialogs;
    // Left at its default, this answer means that the user cancelled.
    SaveDialogAnswer dialog_answer;
    bool dialog_fails = false;
    bool opener_fails = false;
    std::vector<std::string> opened;
    std::vector<fs::path> started;
};

std::string read_all(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, so a comparison with expected text
    // also fails when the file is missing.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the next line of
    // a test sees the complete file. The parent folder must already exist; a failed open goes
    // unreported.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The command's failure text, or "" when it succeeded.
template <typename F>
std::string failure_of(F&& call) {
    // Other exception types pass through and fail the test, so a command that lets a raw library
    // error escape is noticed.
    try {
        call();
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

// A body announced longer than what is sent before the connection closes.
LoopbackHttpServer::Route truncated_body() {
    // The status is 200 and 7 of the 100000 promised bytes arrive, so the client fails while
    // reading the body, not on the status or the connection.
    return [](int s) {
        LoopbackHttpServer::write_all(
            s, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\npartial");
    };
}

class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time in separate
        // folders.
        root = fs::temp_directory_path() /
               ("morvalen-commands-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run may carry the same name and
        // has to go first.
        fs::remove_all(root);
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "home");
        // The commands read these; each test gets its own folders.
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        settings.publisher = "Test Publisher";
        settings.update_host = server.url("");
        // Built last because it takes in the update host set just above; a later change to
        // settings needs another make_app_config.
        config = morvalen::make_app_config(settings);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        fs::remove_all(root);
    }

    LoopbackHttpServer server;
    fs::path root;
    morvalen::BuildSettings settings;
    morvalen::AppConfig config;
    FakeHost host;
};

// ---- save_chat_file_download ----

TEST_F(CommandsTest, SaveWritesTheBodyWhereTheDialogSaysAndRemembersTheFolder) {
    server.serve("/files/a.txt", 200, "chat file body");
    NativeCommands commands(config);
    fs::create_directories(root / "chosen");
    // The old text is longer than the new body, so a write without truncation would leave its tail
    // behind and fail the comparison below.
    write_file(root / "chosen" / "报告 (1).txt", "old content that is longer than the new one");
    host.dialog_answer = {SaveDialogAnswer::Kind::path,
                          (root / "chosen" / "报告 (1).txt").string()};

    const json saved =
        commands.save_chat_file_download(server.url("/files/a.txt"), "报告 (1).txt", host);
    EXPECT_EQ(saved, (root / "chosen" / "报告 (1).txt").string());
    EXPECT_EQ(read_all(root / "chosen" / "报告 (1).txt"),
              "chat file body");  // replaced, not appended

    ASSERT_EQ(host.dialogs.size(), 1u);
    const SaveDialogRequest& first = host.dialogs[0];
    EXPECT_EQ(first.title, "保存文件");
    EXPECT_EQ(first.suggested_name, "报告 (1).txt");
    // Nothing has been saved yet, so the dialog falls back to the Downloads folder under HOME.
    EXPECT_EQ(first.initial_folder, root / "home" / "Downloads");
    EXPECT_TRUE(fs::is_directory(root / "home" / "Downloads"));  // created for the dialog
    EXPECT_EQ(first.filter_name, "文件");
    // The filter comes from the suggested name: "报告 (1).txt" gives the extension txt, while the
    // name without an extension further down gives no filter.
    EXPECT_EQ(first.filter_extension, "txt");
    EXPECT_NE(server.requests().at(0).find("User-Agent: Morvalen/1.0\r\n"), std::string::npos);

    // The next dialog opens where the last file went, until that folder disappears.
    host.dialog_answer = {SaveDialogAnswer::Kind::path, (root / "chosen" / "b").string()};
    commands.save_chat_file_download(server.url("/files/a.txt"), "noext", host);
    // What is remembered is the folder of the chosen file, not the file itself.
    EXPECT_EQ(host.dialogs[1].initial_folder, root / "chosen");
    EXPECT_FALSE(host.dialogs[1].filter_name.has_value());
    fs::remove_all(root / "chosen");
    host.dialog_answer = {};
    commands.save_chat_file_download(server.url("/files/a.txt"), "c.txt", host);
    // The third dialog was cancelled, yet its request was recorded, which is enough to see the
    // fallback once the remembered folder is gone.
    EXPECT_EQ(host.dialogs[2].initial_folder, root / "home" / "Downloads");
}

TEST_F(CommandsTest, SaveFailuresLeaveNoFileAndSayWhy) {
    server.serve("/gone", 404, "missing");
    // This status has no standard reason phrase, so the message must use its fixed wording for
    // unknown codes.
    server.serve("/odd", 599, "odd");
    server.route("/cut", truncated_body());
    NativeCommands commands(config);
    const fs::path target = root / "out" / "file.bin";
    host.dialog_answer = {SaveDialogAnswer::Kind::path, target.string()};

    EXPECT_EQ(failure_of([&] { commands.save_chat_file_download(server.url("/gone"), "f", host); }),
              "下载失败: HTTP 404 Not Found");
    EXPECT_EQ(failure_of([&] { commands.save_chat_file_download(server.url("/odd"), "f", host); }),
              "下载失败: HTTP 599 <unknown status code>");
    // Compares just the start of the text. rfind with position 0 can match at the beginning alone,
    // so a result of 0 means the message has this prefix.
    EXPECT_EQ(failure_of([&] {
                  commands.save_chat_file_download(server.url("/cut"), "f", host);
              }).rfind("读取文件失败: ", 0),
              0u);
    EXPECT_EQ(failure_of([&] {
                  commands.save_chat_file_download("http://127.0.0.1:1/x", "f", host);
              }).rfind("下载失败: ", 0),
              0u);
    // Checked after all four failed downloads, so it also covers the one that had a good status
    // and broke off in the body.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(commands.last_save_folder().get().has_value());  // changes only on success

    // An address made of nothing but blanks counts as no address.
    EXPECT_EQ(failure_of([&] { commands.save_chat_file_download("  \t", "f", host); }),
              "下载地址无效");

    // A dialog may answer with a URI, but one that is not a file URI names no local path and is
    // refused.
    host.dialog_answer = {SaveDialogAnswer::Kind::uri, "sftp://host/file"};
    EXPECT_EQ(failure_of([&] { commands.save_chat_file_download(server.url("/gone"), "f", host); }),
              "无效的保存路径: sftp://host/file");

    host.dialog_fails = true;
    EXPECT_EQ(failure_of([&] { commands.save_chat_file_download(server.url("/gone"), "f", host); }),
              "保存对话框失败: no display");
}

TEST_F(CommandsTest, SaveCancelledReturnsNullAndAFileUriIsAPath) {
    server.serve("/f", 200, "data");
    NativeCommands commands(config);
    host.dialog_answer = {};
    EXPECT_TRUE(commands.save_chat_file_download(server.url("/f"), "f", host).is_null());
    EXPECT_TRUE(server.requests().empty());  // nothing fetched after a cancel

    // This folder does not exist yet, so the save has to create it. The %20 in the URI must be
    // decoded, or the file would land in a folder literally named "with%20space".
    const fs::path target = root / "with space" / "f.txt";
    host.dialog_answer = {SaveDialogAnswer::Kind::uri,
                          "file://" + (root / "with%20space" / "f.txt").string()};
    EXPECT_EQ(commands.save_chat_file_download(server.url("/f"), "f", host), target.string());
    EXPECT_EQ(read_all(target), "data");
}

TEST(SuggestedName, KeepsLettersOfAnyScriptAndTheLastPathPart) {
    // Both slash and backslash end a path part and the last part is kept; what is then empty,
    // blank or ".." becomes "download". Other unwanted characters turn into an underscore each, so
    // "a:b?c*.txt" gives "a_b_c_.txt". Replacement works on characters, not bytes: the emoji takes
    // four bytes in UTF-8 and gives one underscore.
    const std::pair<const char*, const char*> cases[] = {
        {"会议 记录(终稿).docx", "会议 记录(终稿).docx"},
        {"#1 report.pdf", "_1 report.pdf"},
        {"a/b/c.txt", "c.txt"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"..", "download"},
        {"", "download"},
        {"dir/", "download"},
        {"   ", "download"},
        {"a:b?c*.txt", "a_b_c_.txt"},
        {"naïve-Ωmega_١٢٣.txt", "naïve-Ωmega_١٢٣.txt"},
        {"smile😀.png", "smile_.png"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(morvalen::sanitize_file_name(input), expected) << input;
    }
}

// ---- fetch_update_config ----

TEST_F(CommandsTest, UpdateConfigIsParsedOrFailsWithItsText) {
    NativeCommands commands(config);
    server.serve("/upgrand/appconfig.json", 200, R"({"download":{"windows":{"version":"3.0.3"}}})");
    EXPECT_EQ(commands.fetch_update_config()["download"]["windows"]["version"], "3.0.3");

    // Serving the same path again replaces the earlier answer, so one command object meets each
    // situation in turn.
    server.serve("/upgrand/appconfig.json", 503, "busy");
    EXPECT_EQ(failure_of([&] { commands.fetch_update_config(); }),
              "HTTP error: 503 Service Unavailable");

    server.serve("/upgrand/appconfig.json", 200, "<html>not json</html>");
    EXPECT_EQ(
        failure_of([&] { commands.fetch_update_config(); }).rfind("Failed to parse JSON: ", 0), 0u);

    // For this command a body that breaks off counts as a parse failure, unlike in the two
    // download commands, which have a read error of their own.
    server.route("/upgrand/appconfig.json", truncated_body());
    EXPECT_EQ(
        failure_of([&] { commands.fetch_update_config(); }).rfind("Failed to parse JSON: ", 0), 0u);

    settings.update_host = "http://127.0.0.1:1";
    const auto unreachable = morvalen::make_app_config(settings);
    NativeCommands offline(unreachable);
    EXPECT_EQ(failure_of([&] {
                  offline.fetch_update_config();
              }).rfind("Failed to fetch update config: ", 0),
              0u);
}

// ---- download_update_file ----

TEST_F(CommandsTest, DownloadStreamsToTheTemporaryFolderWithOneEventPerChunk) {
    // Large enough to arrive in several chunks, and the extra 17 bytes leave a partial chunk at
    // the end for round chunk sizes.
    const std::string body(3 * 1024 * 1024 + 17, 'x');
    server.serve("/dl/setup.exe?v=2", 200, body);
    // A file of the same name from an earlier download must be overwritten; the full comparison
    // below would show any remainder of it.
    write_file(root / "tmp" / "setup.exe?v=2", "stale older download");
    NativeCommands commands(config);

    const json path = commands.download_update_file(server.url("/dl/setup.exe?v=2"), host);
    EXPECT_EQ(path, (root / "tmp" / "setup.exe?v=2").string());  // query kept in the name
    EXPECT_EQ(read_all(path.get<std::string>()), body);

    // Without this the loop would pass on an empty list and no progress report would have been
    // checked.
    ASSERT_FALSE(host.events.empty());
    double last = 0;
    for (const auto& [event, payload] : host.events) {
        EXPECT_EQ(event, "update-download-progress");
        // With a known length the payload is a percentage that must rise with each event: starting
        // from 0, the first must be above 0 and the last is 100.
        EXPECT_GT(payload.get<double>(), last);
        last = payload.get<double>();
    }
    EXPECT_DOUBLE_EQ(last, 100.0);
}

TEST_F(CommandsTest, DownloadWithoutLengthReportsBytes) {
    // With no Content-Length the body ends when the connection closes. There is no total to take a
    // percentage of, so the payload is the byte count, here 5 for "12345".
    server.route("/dl/nolength.bin", [](int s) {
        LoopbackHttpServer::write_all(s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n12345");
    });
    NativeCommands commands(config);
    commands.download_update_file(server.url("/dl/nolength.bin"), host);
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back().second, 5);
}

TEST_F(CommandsTest, DownloadNamesNeverLeaveTheTemporaryFolder) {
    // The name is the part after the last slash or backslash; an empty part, "." or ".." gives the
    // fallback name. Percent escapes are not decoded, so "%2e%2e" stays an ordinary file name and
    // does not become the parent folder.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/..", "morvalen-update"}, {"/a/.", "morvalen-update"},
        {"/a/", "morvalen-update"},     {"/a/x\\..\\..\\evil.exe", "evil.exe"},
        {"/a/%2e%2e", "%2e%2e"},
    };
    for (const auto& [url_path, name] : cases) {
        EXPECT_EQ(morvalen::update_file_name(std::string("http://h") + url_path), name) << url_path;
    }
    EXPECT_EQ(morvalen::update_file_name("setup.exe"), "setup.exe");

    server.serve("/a/..", 200, "payload");  // curl squashes dot segments; serve both forms
    server.serve("/", 200, "payload");
    NativeCommands commands(config);
    const json path = commands.download_update_file(server.url("/a/.."), host);
    // Checks the folder and not the name, since the request may arrive in either form served
    // above.
    EXPECT_EQ(fs::path(path.get<std::string>()).parent_path(), root / "tmp");
}

TEST_F(CommandsTest, DownloadFailuresSayWhy) {
    server.serve("/dl/missing.exe", 404, "nope");
    server.route("/dl/cut.exe", truncated_body());
    NativeCommands commands(config);

    EXPECT_EQ(
        failure_of([&] { commands.download_update_file(server.url("/dl/missing.exe"), host); }),
        "HTTP error: 404 Not Found");
    // A refused status must not leave the error page behind under the installer's name.
    EXPECT_FALSE(fs::exists(root / "tmp" / "missing.exe"));

    EXPECT_EQ(failure_of([&] {
                  commands.download_update_file(server.url("/dl/cut.exe"), host);
              }).rfind("Failed to read chunk: ", 0),
              0u);
    EXPECT_EQ(failure_of([&] {
                  commands.download_update_file("http://127.0.0.1:1/x.exe", host);
              }).rfind("Failed to download: ", 0),
              0u);

    // The folder has something in it, so it can be neither opened as a file nor cleared away by a
    // plain remove.
    fs::create_directories(root / "tmp" / "taken.exe" / "inside");  // a folder in the way
    server.serve("/dl/taken.exe", 200, "x");
    EXPECT_EQ(failure_of([&] {
                  commands.download_update_file(server.url("/dl/taken.exe"), host);
              }).rfind("Failed to create file: ", 0),
              0u);
}

// ---- install_update_file ----

class InstallTest : public CommandsTest {
  protected:
    void SetUp() override {
        // The base must run first: it fills settings and creates the folders. The key is added
        // afterwards, which is why config is built a second time.
        CommandsTest::SetUp();
        // sodium_init returns 0 the first time and 1 when the library is already set up, as
        // happens with several tests in one process; a negative value alone means failure.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key.data(), secret_key.data());
        // 32 key bytes become 44 base64 characters plus the closing zero, 45 in all, so 64 is
        // enough.
        std::array<char, 64> b64{};
        sodium_bin2base64(b64.data(), b64.size(), public_key.data(), public_key.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        settings.updater_public_key = b64.data();
        config = morvalen::make_app_config(settings);
    }

    std::array<unsigned char, 32> public_key{};
    std::array<unsigned char, 64> secret_key{};
};

TEST_F(InstallTest, SignedInstallerDownloadedWithItsSignatureIsStarted) {
    const fs::path source = root / "setup.bin";
    write_file(source, "#!/bin/sh\nexit 0\n");
    // The signature is made from the same bytes the server hands out, and it is served under the
    // installer's address with .sig added.
    const auto sig = morvalen::sign_update_file(source, secret_key);
    server.serve("/dl/setup.bin", 200, read_all(source));
    server.serve("/dl/setup.bin.sig", 200, std::string(sig.begin(), sig.end()));
    NativeCommands commands(config);

    // No step here writes a .sig file locally, so the install below can succeed just because the
    // download fetched the signature along with the installer.
    const std::string path = commands.download_update_file(server.url("/dl/setup.bin"), host);
    EXPECT_EQ(commands.install_update_file(path, host), "");
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_EQ(host.started[0], fs::path(path));
    // The installer was written as plain data, so the owner's execute bit has to be added before
    // it can be started.
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(InstallTest, UnsignedOrWronglySignedInstallersAreRefused) {
    NativeCommands commands(config);
    const fs::path file = root / "tmp" / "setup.bin";
    write_file(file, "installer");
    // Runs the install anew at each call, so every check sees the files as the lines before it
    // left them.
    const auto refused = [&] {
        return failure_of([&] { commands.install_update_file(file.string(), host); });
    };

    EXPECT_EQ(refused().rfind("Failed to start installer: the installer has no signature", 0), 0u);

    // A well-formed signature from a different key pair, which shows that the key is checked and
    // not just the presence of a signature.
    std::array<unsigned char, 32> other_pk{};
    std::array<unsigned char, 64> other_sk{};
    crypto_sign_keypair(other_pk.data(), other_sk.data());
    const auto foreign = morvalen::sign_update_file(file, other_sk);
    write_file(file.string() + ".sig", std::string(foreign.begin(), foreign.end()));
    EXPECT_EQ(refused(),
              "Failed to start installer: the installer's signature does not match the "
              "publisher's key");

    const auto good = morvalen::sign_update_file(file, secret_key);
    write_file(file.string() + ".sig", std::string(good.begin(), good.end()));
    // The file changes after signing, so the signature from the right key no longer fits its
    // contents. Swapping this with the signing above would make the install succeed.
    write_file(file, "installer, changed after signing");
    EXPECT_EQ(refused(),
              "Failed to start installer: the installer's signature does not match the "
              "publisher's key");

    // A signature file that cannot be read as one gets its own message, apart from a signature
    // that does not match.
    write_file(file.string() + ".sig", "garbage");
    EXPECT_EQ(refused(), "Failed to start installer: the installer's signature file is malformed");
    EXPECT_TRUE(host.started.empty());

    EXPECT_EQ(failure_of([&] { commands.install_update_file((root / "nope.exe").string(), host); }),
              "File not found: " + (root / "nope.exe").string());
}

TEST_F(CommandsTest, InstallWithoutAConfiguredKeyIsRefused) {
    NativeCommands commands(config);
    // No signature file is written either, yet the message names the missing key, so the key is
    // checked before the signature.
    write_file(root / "tmp" / "setup.bin", "installer");
    EXPECT_EQ(failure_of([&] {
                  commands.install_update_file((root / "tmp" / "setup.bin").string(), host);
              }).rfind("Failed to start installer: this build has no updater public key", 0),
              0u);
    EXPECT_TRUE(host.started.empty());
}

// ---- shell_open, restart_app, dispatch ----

TEST_F(CommandsTest, ShellOpenAcceptsOnlyWebMailAndPhoneLinks) {
    NativeCommands commands(config);
    for (const char* url :
         {"https://example.com/a", "http://x.org", "mailto:someone@example.com", "tel:12345"}) {
        EXPECT_TRUE(commands.shell_open(url, host).is_null()) << url;
    }
    EXPECT_EQ(host.opened.size(), 4u);
    // Besides foreign schemes, this refuses an address with nothing after the scheme, a plain
    // path, and a good address with blanks in front, which are not trimmed away.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://x.org",
                            "  https://example.com", "smb://host/share", "/usr/bin/xterm"}) {
        EXPECT_EQ(
            failure_of([&] { commands.shell_open(url, host); }).rfind("Failed to open URL: ", 0),
            0u)
            << url;
    }
    // Still the four from the first loop, so no refused address reached the host.
    EXPECT_EQ(host.opened.size(), 4u);
    host.opener_fails = true;
    EXPECT_EQ(failure_of([&] { commands.shell_open("https://example.com", host); }),
              "Failed to open URL: no handler for this address");
}

TEST_F(CommandsTest, DispatchByExactNameWithCheckedArguments) {
    NativeCommands commands(config);
    // Restarting asks the host to exit with code 0 and returns null. FakeHost merely records the
    // code, so the test process goes on.
    EXPECT_TRUE(commands.invoke("restart_app", json::object(), host).is_null());
    EXPECT_EQ(host.exit_codes, std::vector<int>{0});
    EXPECT_EQ(failure_of([&] { commands.invoke("Restart_App", json::object(), host); }),
              "command Restart_App not found");
    EXPECT_EQ(failure_of([&] {
                  // The argument is there but is a number; the check treats that the same as a
                  // missing one.
                  commands.invoke("shell_open", json{{"url", 5}}, host);
              }),
              "invalid args for command shell_open: missing text argument url");
}

TEST(AppConfigTest, RejectsMalformedSettingsWithoutEchoingThem) {
    // The slash at the end of the host must be dropped when paths are added, or both addresses
    // below would contain a double slash.
    morvalen::BuildSettings s{"P", "https://host.example/", ""};
    const auto config = morvalen::make_app_config(s);
    EXPECT_EQ(config.update_config_url(), "https://host.example/upgrand/appconfig.json");
    EXPECT_EQ(config.facility_settings["updater"]["endpoints"][0],
              "https://host.example/upgrade/{{platform}}.json");
    // Valid base64, but its 32 characters with one padding sign make 23 bytes where a public key
    // has 32.
    s.updater_public_key = "c2VjcmV0LWJ1dC13cm9uZy1sZW5ndGg=";
    // A try block instead of EXPECT_THROW, because the text of the exception is examined: it must
    // not repeat the rejected key.
    try {
        morvalen::make_app_config(s);
        FAIL() << "a key of the wrong length was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).find(s.updater_public_key), std::string::npos);
    }
    // The bad key has to go first, or the exception expected below could come from it and not from
    // the scheme of the host.
    s.updater_public_key.clear();
    s.update_host = "ftp://host";
    EXPECT_THROW(morvalen::make_app_config(s), std::invalid_argument);
}

TEST(AppConfigTest, VersionIsTheBuildSettingAndMustBeThreeNumbers) {
    morvalen::BuildSettings s{"P", "https://host.example", "", "3.0.10"};
    EXPECT_EQ(morvalen::make_app_config(s).version, "3.0.10");
    // Three numbers with dots and nothing around them: too few or too many parts, a letter in
    // front or in place of a number, and even a newline at the end are refused.
    for (const char* bad : {"", "3.0", "3.0.2.1", "v3.0.2", "3.0.x", "3.0.2\n"}) {
        s.version = bad;
        EXPECT_THROW(morvalen::make_app_config(s), std::invalid_argument) << bad;
    }
}

}  // namespace
