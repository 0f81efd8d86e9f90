// Acknowledged sends survive a crash: clients keep a steady stream of sends in flight while the
// real morvalen-server is killed with SIGKILL (no flush, no shutdown) at different moments of its
// grouped commits, then restarted on the same data folder. Every send that was answered as
// stored must be in the history with the sequence its answer named; sequences stay 1..N without
// gaps or duplicates; sends that were never answered, retried with the same ID after the
// restart, are stored exactly once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/chat_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

constexpr std::int64_t kAppId = 1400123456;
constexpr std::size_t kWindow = 24;  // sends each client keeps in flight

// One sender's stream of messages into one conversation.
struct Stream {
    ChatUser user;
    std::string conversation_type;
    std::string to;
    std::string conversation_id;  // as the sender sees it
    std::string prefix;
    int next_number = 0;

    std::unique_ptr<ChatClient> client;
    std::map<std::int64_t, std::string> in_flight;  // request id -> message ID
    std::vector<std::string> to_retry;              // sent, never answered
    std::map<std::string, std::int64_t> stored;     // message ID -> sequence its answer named

    void connect(std::uint16_t port) {
        client = std::make_unique<ChatClient>(port);
        const auto answer = client->sign_in(kAppId, user);
        ASSERT_EQ(answer.value("code", -1), 0) << answer.dump();
        in_flight.clear();
    }
    void send(const std::string& id) {
        const json data{{"message",
                         {{"ID", id},
                          {"conversationType", conversation_type},
                          {"to", to},
                          {"type", "text"},
                          {"payload", {{"text", "steady " + id}}}}}};
        in_flight[client->send_request("message.send", data)] = id;
    }
    // Keeps the window full: retries first, then new messages.
    void fill() {
        while (in_flight.size() < kWindow) {
            if (!to_retry.empty()) {
                send(to_retry.back());
                to_retry.pop_back();
            } else {
                send(prefix + std::to_string(100000 + next_number++));
            }
        }
    }
    // Takes one answer; false once the connection has ended.
    bool take_answer() {
        const auto answer = client->next_answer();
        if (!answer)
            return false;
        const auto it = in_flight.find((*answer)["id"].get<std::int64_t>());
        EXPECT_NE(it, in_flight.end()) << answer->dump();
        if (it == in_flight.end())
            return true;
        const auto id = it->second;
        in_flight.erase(it);
        EXPECT_EQ(answer->value("code", -1), 0) << "a send was refused: " << answer->dump();
        const auto& message = (*answer)["data"]["message"];
        EXPECT_EQ(message["ID"], id);
        const auto seq = message["sequence"].get<std::int64_t>();
        const auto [known, fresh] = stored.emplace(id, seq);
        EXPECT_EQ(known->second, seq) << id << " was answered with two sequences";
        return true;
    }
    // After a crash: what was not answered must be sent again.
    void forget_connection() {
        for (const auto& [request, id] : in_flight)
            to_retry.push_back(id);
        in_flight.clear();
        client.reset();
    }
};

std::vector<json> whole_history(ChatClient& reader, const std::string& conversation_id) {
    std::vector<json> all;
    std::int64_t after = 0;
    for (;;) {
        const auto page = reader.ok(
            "message.history",
            {{"conversationID", conversation_id}, {"afterSequence", after}, {"count", 100}});
        for (const auto& m : page["messageList"]) {
            all.push_back(m);
            after = m["sequence"].get<std::int64_t>();
        }
        if (page["isCompleted"].get<bool>() || page["messageList"].empty())
            return all;
    }
}

TEST(CrashRecovery, AcknowledgedSendsSurviveKillsAndRetriesAreStoredOnce) {
    TestServer server{{"--app-id", std::to_string(kAppId), "--chat-requests-per-second", "100000",
                       "--chat-request-burst", "100000"}};
    const auto amy = register_chat_user(server.main_port(), "crash_amy");
    const auto bob = register_chat_user(server.main_port(), "crash_bob");
    const auto cat = register_chat_user(server.main_port(), "crash_cat");
    std::string group_id;
    {
        ChatClient owner(server.main_port());
        ASSERT_EQ(owner.sign_in(kAppId, cat).value("code", -1), 0);
        group_id = owner
                       .ok("group.create",
                           {{"name", "crash"},
                            {"type", "Work"},
                            {"memberList", {{{"userID", amy.user_id}}}}})["group"]["groupID"]
                       .get<std::string>();
    }
    std::vector<Stream> streams(2);
    const auto aim = [](Stream& s, const ChatUser& user, std::string type, std::string to,
                        std::string prefix) {
        s.user = user;
        s.conversation_type = type;
        s.to = to;
        s.conversation_id = type + to;
        s.prefix = std::move(prefix);
    };
    aim(streams[0], amy, "C2C", bob.user_id, "crash-c2c-");
    aim(streams[1], cat, "GROUP", group_id, "crash-grp-");

    // Different moments: early in a round, and deeper into a steady stream.
    for (const std::size_t answers_before_kill : {5u, 37u, 90u, 160u}) {
        for (auto& s : streams) {
            s.connect(server.main_port());
            s.fill();
        }
        std::size_t answered = 0;
        while (answered < answers_before_kill) {
            for (auto& s : streams) {
                ASSERT_TRUE(s.take_answer()) << "the server went away:\n" << server.log();
                ++answered;
                s.fill();
            }
        }
        // Sends are in flight on both connections, in groups being stored.
        ASSERT_TRUE(server.crash());
        for (auto& s : streams) {
            while (s.take_answer()) {
            }
            s.forget_connection();
        }
        server.start();
    }

    // After the last restart every unanswered send is retried until answered.
    for (auto& s : streams) {
        s.connect(server.main_port());
        for (const auto& id : s.to_retry)
            s.send(id);
        s.to_retry.clear();
        while (!s.in_flight.empty())
            ASSERT_TRUE(s.take_answer());
    }

    for (auto& s : streams) {
        SCOPED_TRACE(s.conversation_id);
        const auto history = whole_history(*s.client, s.conversation_id);
        std::set<std::string> seen;
        for (std::size_t i = 0; i < history.size(); ++i) {
            const auto& m = history[i];
            // Every message of the conversation counts (a group's tips too): no gaps.
            EXPECT_EQ(m["sequence"].get<std::int64_t>(), static_cast<std::int64_t>(i + 1))
                << "sequences run 1..N without gaps";
            const auto id = m["ID"].get<std::string>();
            if (!id.starts_with(s.prefix))
                continue;
            EXPECT_TRUE(seen.insert(id).second) << id << " is stored twice";
            const auto answered = s.stored.find(id);
            ASSERT_NE(answered, s.stored.end()) << id << " is stored but was never answered";
            EXPECT_EQ(answered->second, m["sequence"].get<std::int64_t>())
                << id << " has another sequence than its answer said";
        }
        // Each send was answered once it was retried, so each is stored, and only once.
        EXPECT_EQ(seen.size(), s.stored.size());
        EXPECT_EQ(static_cast<int>(s.stored.size()), s.next_number);
    }
}

}  // namespace
}  // namespace morvalen::testing
