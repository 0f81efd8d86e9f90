// How the requests of one connection run beside each other: reads side by side, each answered as
// it finishes; a change waits for every earlier request and holds every later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/store.hpp"
#include "support/chat_client.hpp"
#include "support/signed_in_server.hpp"

namespace morvalen::testing {
namespace {

// A list of this many entries takes far longer to build than a profile to read.
constexpr int kGroups = 600;

class RequestOrder : public SignedInServer {
  public:
    // Seeding sends hundreds of requests at once.
    RequestOrder()
        : SignedInServer({"--chat-requests-per-second", "10000", "--chat-request-burst", "10000"}) {
    }

    // Signs `account` in and makes it a member of kGroups groups; returns the client and the ID
    // of one group.
    std::unique_ptr<ChatClient> user_in_many_groups(const std::string& account,
                                                    std::string& some_group) {
        owner = user(account);
        auto client = signed_in(owner);
        std::vector<std::int64_t> ids;
        for (int i = 0; i < kGroups; ++i) {
            ids.push_back(client->send_request(
                "group.create", {{"name", "g" + std::to_string(i)}, {"type", "Work"}}));
        }
        for (const auto id : ids) {
            const auto answer = client->wait_answer(id);
            EXPECT_EQ(answer.value("code", -1), 0) << answer.dump();
            some_group = answer["data"]["group"]["groupID"].get<std::string>();
        }
        return client;
    }

    // The IDs of the next `count` answers, in the order they arrive.
    static std::vector<std::int64_t> arrival(ChatClient& client, std::size_t count,
                                             std::vector<json>* answers = nullptr) {
        std::vector<std::int64_t> order;
        while (order.size() < count) {
            const auto answer = client.next_answer();
            if (!answer)
                throw std::runtime_error("the connection ended before every answer came");
            EXPECT_EQ(answer->value("code", -1), 0) << answer->dump();
            order.push_back(answer->at("id").get<std::int64_t>());
            if (answers)
                answers->push_back(*answer);
        }
        return order;
    }

    ChatUser owner;
};

TEST_F(RequestOrder, ASlowReadDoesNotHoldTheAnswerOfALaterRead) {
    // The list is held for certain, not merely slow: it waits on a lock of the conversations
    // table that this test keeps until the later read has been answered. SQLite's readers read
    // past any writer, so only PostgreSQL can hold a read this way.
    if (server.database_url().rfind("postgres", 0) != 0)
        GTEST_SKIP() << "needs PostgreSQL to hold a read on a lock";
    owner = user("order_reads");
    auto client = signed_in(owner);
    auto db = store::open_store(server.database_url(), 1);
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        db->write([&](store::Connection& c) {
            c.execute("LOCK TABLE chat_conversations IN ACCESS EXCLUSIVE MODE");
            locked.set_value();
            release.get_future().wait();
        });
    });
    // Lets the lock go however the test ends, so that the server and the holder can finish.
    bool released = false;
    const auto let_go = [&] {
        if (!std::exchange(released, true)) {
            release.set_value();
            holder.join();
        }
    };
    struct AtExit {
        std::function<void()> run;
        ~AtExit() { run(); }
    } const at_exit{let_go};
    locked.get_future().wait();

    const auto list = client->send_request("conversation.list", json::object());
    const auto profile =
        client->send_request("user.profiles", {{"userIDList", json::array({owner.user_id})}});
    // The profile comes while the list still waits for the lock.
    EXPECT_EQ(arrival(*client, 1), (std::vector<std::int64_t>{profile}));
    let_go();
    EXPECT_EQ(arrival(*client, 1), (std::vector<std::int64_t>{list}));
}

TEST_F(RequestOrder, AChangeWaitsForEarlierReadsAndLaterReadsSeeIt) {
    std::string group;
    auto client = user_in_many_groups("order_change", group);
    const auto conversation = "GROUP" + group;

    // Pinning after a list: the list does not show it, the entry read after it does.
    const auto list = client->send_request("conversation.list", json::object());
    const auto pin = client->send_request("conversation.pin",
                                          {{"conversationID", conversation}, {"isPinned", true}});
    const auto get = client->send_request("conversation.get", {{"conversationID", conversation}});
    std::vector<json> answers;
    EXPECT_EQ(arrival(*client, 3, &answers), (std::vector<std::int64_t>{list, pin, get}));
    ASSERT_EQ(answers.size(), 3U);
    bool listed_pinned = true;
    for (const auto& entry : answers[0]["data"]["conversationList"]) {
        if (entry["conversationID"] == conversation)
            listed_pinned = entry["isPinned"].get<bool>();
    }
    EXPECT_FALSE(listed_pinned);
    EXPECT_TRUE(answers[2]["data"]["conversation"]["isPinned"].get<bool>());

    // A send is a change too: after the list, and the history read after it holds it.
    const auto list_again = client->send_request("conversation.list", json::object());
    const auto send =
        client->send_request("message.send", {{"message",
                                               {{"ID", "order-change-1"},
                                                {"conversationType", "GROUP"},
                                                {"to", group},
                                                {"type", "text"},
                                                {"payload", {{"text", "after the list"}}}}}});
    const auto history =
        client->send_request("message.history", {{"conversationID", conversation}, {"count", 5}});
    answers.clear();
    EXPECT_EQ(arrival(*client, 3, &answers),
              (std::vector<std::int64_t>{list_again, send, history}));
    ASSERT_EQ(answers.size(), 3U);
    const auto& messages = answers[2]["data"]["messageList"];
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const json& m) {
        return m["ID"] == "order-change-1";
    })) << messages.dump();
}

}  // namespace
}  // namespace morvalen::testing
