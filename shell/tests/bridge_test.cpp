/*
 * Sends JSON text messages to a Bridge and checks the JSON that comes back through its reply
 * callback, then checks caller_from_frame_report and EventQueue on their own. The BridgeTest
 * fixture joins real commands and permissions to a recording host, so a test can compare the
 * answer with what actually reached the platform side. Requests that carry a command name go
 * through call(), which builds the message and parses the reply; malformed ones go straight to
 * handle(). The last test puts several threads on one EventQueue and needs neither host nor
 * bridge.
 */
#include "bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {
using morvalen::Bridge;
using morvalen::BridgeCaller;
using nlohmann::json;

// Keeps emitted events and opened addresses for the tests to read, and ignores exit and program
// requests. The vectors have no lock, which holds as long as the fixture's executor runs work on
// the calling thread.
class RecordingHost : public morvalen::ShellHost {
  public:
    void emit(const std::string& event, const json& payload) override {
        emitted.emplace_back(event, payload);
    }
    void request_exit(int) override {}
    // A default answer is what the save command treats as a cancelled dialog, so a save made
    // through this host ends without a file.
    morvalen::SaveDialogAnswer show_save_dialog(const morvalen::SaveDialogRequest&) override {
        return {};
    }
    void open_with_system(const std::string& url) override { opened.push_back(url); }
    void start_program(const std::filesystem::path&) override {}

    std::vector<std::pair<std::string, json>> emitted;
    std::vector<std::string> opened;
};

class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest()
        : config(morvalen::make_app_config({"P", "http://127.0.0.1:1", ""})),
          permissions(morvalen::PermissionSet::application_default()),
          commands(config),
          // Background work runs inline so each answer is there when handle() returns.
          bridge(
              config, permissions, commands, host, [](std::function<void()> f) { f(); }, kToken) {}

    json call(const std::string& cmd, const json& args = json::object(),
              const std::string& origin = "morvalen://app", const std::string& token = kToken,
              bool main_frame = true) {
        json message = {{"cmd", cmd}, {"args", args}};
        // An empty token leaves the field out of the message altogether, so a test row with ""
        // checks a missing token, not an empty one.
        if (!token.empty())
            message["token"] = token;
        std::string answer;
        int answers = 0;
        // The lambda writes to locals of call() by reference, so it has to run before handle()
        // returns; a later call would touch variables that no longer exist.
        bridge.handle(message.dump(), BridgeCaller{"main", origin, main_frame}, [&](std::string a) {
            answer = std::move(a);
            ++answers;
        });
        EXPECT_EQ(answers, 1) << "every call gets exactly one answer";
        // With no answer the string is still empty and parse throws, so the test stops here even
        // though the count check above lets it go on.
        return json::parse(answer);
    }

    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
    // The bridge is built from the four members above it. Members are initialised in declaration
    // order, whatever the constructor's list says, so bridge must stay last.
    morvalen::AppConfig config;
    morvalen::PermissionSet permissions;
    morvalen::NativeCommands commands;
    RecordingHost host;
    Bridge bridge;
};

TEST_F(BridgeTest, GrantedOperationsAnswer) {
    // The fixture's settings give three values and leave out the fourth, the version, so the
    // number expected here is the default in BuildSettings and must change along with it.
    EXPECT_EQ(call("plugin:app|version"), (json{{"ok", true}, {"value", "3.0.2"}}));
    // Two listeners for the same event must get different ids, or removing one could not be told
    // from removing the other.
    const json first = call("plugin:event|listen", {{"event", "update-download-progress"}});
    const json second = call("plugin:event|listen", {{"event", "update-download-progress"}});
    EXPECT_TRUE(first["ok"]);
    EXPECT_NE(first["value"], second["value"]);
    // Nothing listens to event x here, and removing a listener for it still answers ok.
    EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}})["ok"]);
    EXPECT_TRUE(call("plugin:shell|open", {{"path", "https://example.com/x"}})["ok"]);
    EXPECT_EQ(host.opened, std::vector<std::string>{"https://example.com/x"});
}

TEST_F(BridgeTest, RefusalsAreExplicitAndPlainText) {
    struct Case {
        std::string cmd;
        json args;
        std::string origin;
        std::string token;
        // Compared as a prefix, so a row fixes the kind of refusal and leaves the detail after it
        // open.
        std::string error_start;
        bool main_frame = true;
    };
    const std::string own = "morvalen://app";
    // Rows differ from an acceptable call in one respect at a time: command, permission, address
    // scheme, origin, token or frame. The wrong tokens cover both a text of full length that
    // differs in its last character and a shorter one. The wording keeps the cases apart: "not
    // found" for an unknown command, "not allowed" for one without permission, "refused" for a bad
    // caller or argument.
    const std::vector<Case> cases = {
        {"no_such_command", json::object(), own, kToken, "command no_such_command not found"},
        {"plugin:dialog|message",
         {{"message", "hi"}},
         own,
         kToken,
         "plugin:dialog|message not allowed"},
        {"plugin:dialog|confirm",
         {{"message", "hi"}},
         own,
         kToken,
         "plugin:dialog|confirm not allowed"},
        {"plugin:window|close", json::object(), own, kToken, "plugin:window|close not allowed"},
        {"plugin:window|set_title", json::object(), own, kToken,
         "plugin:window|set_title not allowed"},
        {"plugin:updater|check", json::object(), own, kToken,
         "plugin:updater|check is not available"},
        {"plugin:shell|open",
         {{"path", "file:///etc/passwd"}},
         own,
         kToken,
         "plugin:shell|open refused"},
        {"plugin:app|version", json::object(), "http://127.0.0.1:8800", kToken,
         "plugin:app|version refused"},
        {"plugin:app|version", json::object(), "morvalen://other", kToken,
         "plugin:app|version refused"},
        {"shell_open",
         {{"url", "https://x.org"}},
         "https://evil.example",
         kToken,
         "shell_open refused"},
        {"plugin:app|version", json::object(), own, "", "plugin:app|version refused"},
        {"plugin:app|version", json::object(), own, "0123456789abcdef0123456789abcdeX",
         "plugin:app|version refused"},
        {"plugin:app|version", json::object(), own, "short", "plugin:app|version refused"},
        // A frame inside the application's page, even one of the application's own origin.
        {"plugin:app|version", json::object(), own, kToken, "plugin:app|version refused", false},
        {"shell_open", {{"url", "https://x.org"}}, own, kToken, "shell_open refused", false},
    };
    for (const Case& c : cases) {
        const json answer = call(c.cmd, c.args, c.origin, c.token, c.main_frame);
        EXPECT_FALSE(answer["ok"]) << c.cmd << " from " << c.origin;
        // Fatal on purpose, because get<std::string>() below throws when the error is not text.
        ASSERT_TRUE(answer["error"].is_string());
        EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error_start, 0), 0u)
            << answer["error"] << " for " << c.cmd << " from " << c.origin;
    }
    // Several rows ask to open an address that is fine in itself, but from the wrong origin or
    // frame; this shows that the refusal came before the host was called.
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(BridgeTest, MalformedMessagesAreAnswered) {
    // Covers empty text, text that is not JSON, JSON that is not an object, a cmd that is not text
    // and a missing cmd. The caller itself is valid, so the message is what gets refused.
    for (const char* message : {"", "not json", "[]", R"({"cmd": 5})", R"({"args": {}})"}) {
        int answers = 0;
        bridge.handle(message, BridgeCaller{"main", "morvalen://app", true}, [&](std::string a) {
            EXPECT_FALSE(json::parse(a)["ok"]);
            ++answers;
        });
        EXPECT_EQ(answers, 1) << message;
    }
}

TEST(BridgeCallerTest, OnlyAMainFrameReportAgreeingWithTheTopLevelPageIsTheMainFrame) {
    const std::string own = "morvalen://app";
    struct Case {
        std::string message;
        std::string top_level_origin;
        std::string origin;
        bool main_frame;
    };
    // The main-frame flag needs a boolean true and a reported origin equal to the top-level one. A
    // well-formed report that fails this keeps its origin and loses just the flag; a missing or
    // mistyped field, such as "main" given as the text "true", empties the origin as well.
    const std::vector<Case> cases = {
        {R"({"frame": {"origin": "morvalen://app", "main": true}})", own, own, true},
        // An iframe of the page, of the application's origin or another.
        {R"({"frame": {"origin": "morvalen://app", "main": false}})", own, own, false},
        {R"({"frame": {"origin": "http://127.0.0.1:9", "main": false}})", own, "http://127.0.0.1:9",
         false},
        // A report from a page the window has already left.
        {R"({"frame": {"origin": "morvalen://app", "main": true}})", "http://127.0.0.1:9", own,
         false},
        {R"({"cmd": "x"})", own, "", false},
        {R"({"frame": {"origin": "morvalen://app"}})", own, "", false},
        {R"({"frame": {"origin": "morvalen://app", "main": "true"}})", own, "", false},
        {R"({"frame": "morvalen://app"})", own, "", false},
        {"not json", own, "", false},
    };
    for (const Case& c : cases) {
        const BridgeCaller caller =
            morvalen::caller_from_frame_report(c.message, "main", c.top_level_origin);
        // The label comes from the argument, not from the message, so it survives even text that
        // is not JSON.
        EXPECT_EQ(caller.window_label, "main");
        EXPECT_EQ(caller.origin, c.origin) << c.message;
        EXPECT_EQ(caller.main_frame, c.main_frame) << c.message << " under " << c.top_level_origin;
    }
}

TEST(EventQueueTest, DrainsInEmissionOrderAcrossThreads) {
    morvalen::EventQueue queue;
    EXPECT_TRUE(queue.push("e", 1));   // first push asks for a drain
    EXPECT_FALSE(queue.push("e", 2));  // later ones ride along
    EXPECT_EQ(queue.drain(), R"([["e",1],["e",2]])");
    // An empty queue drains to empty text rather than "[]", so a caller can tell that there is
    // nothing to deliver.
    EXPECT_EQ(queue.drain(), "");

    // Each producer's events stay in its own order however the threads interleave.
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        // The index is captured by value because the loop goes on changing p while the threads
        // run.
        producers.emplace_back([&queue, p] {
            // Appended rather than `"p" + std::to_string(p)`: GCC 12 at -O3 reports the inlined
            // insert of that operator+ as an overlapping copy (-Wrestrict), which it is not.
            std::string event = "p";
            event += std::to_string(p);
            for (int i = 0; i < 500; ++i)
                queue.push(event, i);
        });
    }
    // All producers must be done before the drain, or events pushed after it would be missing from
    // the count.
    for (auto& t : producers)
        t.join();
    const json all = json::parse(queue.drain());
    // next[p] is the number expected next from producer p. Events of the others may lie between:
    // p0:0, p2:0, p0:1 passes, while p0:1 before p0:0 fails.
    std::vector<int> next(4, 0);
    for (const json& e : all) {
        // Takes the single digit after the letter, so "p2" gives 2; this works for up to ten
        // producers.
        const int p = e[0].get<std::string>()[1] - '0';
        EXPECT_EQ(e[1], next[static_cast<std::size_t>(p)]++);
    }
    // Four producers with 500 events each. The loop above would not notice events lost from the
    // end of a producer's run, but the total does.
    EXPECT_EQ(all.size(), 2000u);
}

}  // namespace
