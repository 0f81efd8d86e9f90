// Two morvalen-server nodes on one PostgreSQL database, joined by a Redis pub/sub of their own:
// what one node stores reaches the clients of the other live, in order and once; a sign-in on
// one node ends the older one on the other; and when live delivery breaks (a node killed, Redis
// restarted) the clients are told to reconnect and read the rest from the database, so nothing
// is lost or doubled. A PostgreSQL restart fails requests cleanly until it is back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chat/node_relay.hpp"
#include "support/chat_client.hpp"
#include "support/http_client.hpp"
#include "support/test_database.hpp"
#include "support/test_redis.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

constexpr std::int64_t kAppId = 1400123456;

// Polls /health until `holds` is true of its answer; throws with the last answer at the deadline.
json wait_health(std::uint16_t port, const std::function<bool(const json&)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json last;
    for (;;) {
        try {
            last = get(port, "/health").json();
            if (holds(last))
                return last;
        } catch (const std::exception& e) {
            last = e.what();
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("/health on port " + std::to_string(port) +
                                     " never showed the awaited state; last: " + last.dump());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool pubsub_up(const json& h) {
    return h.contains("pubsub") && h["pubsub"].value("ok", false);
}

std::uint64_t catch_ups(std::uint16_t port) {
    return get(port, "/health").json()["pubsub"]["catchUps"].get<std::uint64_t>();
}

std::vector<std::string> node_args(const TestRedis& redis) {
    return {
        "--app-id", std::to_string(kAppId), "--pubsub", redis.url(), "--chat-requests-per-second",
        "100000",   "--chat-request-burst", "100000"};
}

void require_postgres() {
    if (test_postgres_server().empty())
        throw std::runtime_error(
            "several nodes share a PostgreSQL database: set MORVALEN_TEST_POSTGRES (CTest does, "
            "with scripts/test-postgres.sh)");
}

std::unique_ptr<ChatClient> sign_in(std::uint16_t port, const ChatUser& u,
                                    const std::string& platform = "test") {
    auto c = std::make_unique<ChatClient>(port);
    const auto answer = c->sign_in(kAppId, u, platform);
    if (answer.value("code", -1) != 0)
        throw std::runtime_error("login failed: " + answer.dump());
    return c;
}

json text_message(const std::string& id, const std::string& to) {
    return {{"message",
             {{"ID", id},
              {"conversationType", "C2C"},
              {"to", to},
              {"type", "text"},
              {"payload", {{"text", "text " + id}}}}}};
}

std::vector<json> history_after(ChatClient& reader, const std::string& conversation,
                                std::int64_t after) {
    std::vector<json> all;
    for (;;) {
        const auto page =
            reader.ok("message.history",
                      {{"conversationID", conversation}, {"afterSequence", after}, {"count", 100}});
        for (const auto& m : page["messageList"]) {
            all.push_back(m);
            after = m["sequence"].get<std::int64_t>();
        }
        if (page["isCompleted"].get<bool>() || page["messageList"].empty())
            return all;
    }
}

// What one receiver saw: every message event of one conversation, per connection, and what it
// read back from the database after a reconnect, as a client does.
struct Receiver {
    ChatUser user;
    std::string conversation;  // as the receiver sees it
    std::unique_ptr<ChatClient> client;
    std::map<std::string, std::int64_t> seen;  // message ID -> sequence
    std::int64_t newest = 0;

    Receiver(ChatUser u, std::string conv, std::unique_ptr<ChatClient> c)
        : user(std::move(u)), conversation(std::move(conv)), client(std::move(c)) {}

    void file(const json& m) {
        if (m["conversationID"] != conversation)
            return;
        const auto id = m["ID"].get<std::string>();
        const auto seq = m["sequence"].get<std::int64_t>();
        EXPECT_TRUE(seen.emplace(id, seq).second) << id << " arrived twice";
        EXPECT_GT(seq, newest) << id << " arrived out of order";
        newest = std::max(newest, seq);
    }
    // Files the message events that arrived so far on this connection.
    void take_live() {
        while (client->count_events("message") > 0)
            file(client->take_event("message")["data"]["message"]);
    }
    // Waits for the event of message `id`.
    void await(const std::string& id) {
        while (!seen.contains(id))
            file(client->take_event("message")["data"]["message"]);
    }
    // After the server closed the connection for a catch-up: connect again and read the rest.
    void reconnect_and_catch_up(std::uint16_t port) {
        take_live();
        EXPECT_EQ(client->wait_closed(), 4002);
        client = sign_in(port, user);
        for (const auto& m : history_after(*client, conversation, newest)) {
            seen.emplace(m["ID"].get<std::string>(), m["sequence"].get<std::int64_t>());
            newest = m["sequence"].get<std::int64_t>();
        }
    }
};

class TwoNodes : public ::testing::Test {
  protected:
    TwoNodes()
        : a((require_postgres(), node_args(redis))), b(TestServer::JoinTag{}, a, node_args(redis)) {
        wait_health(a.main_port(), pubsub_up);
        wait_health(b.main_port(), pubsub_up);
        alice = register_chat_user(a.main_port(), "nodes_alice");
        bob = register_chat_user(b.main_port(), "nodes_bob");
    }

    TestRedis redis;
    TestServer a;
    TestServer b;
    ChatUser alice;
    ChatUser bob;
};

TEST_F(TwoNodes, EventsCrossNodesInOrderAndOnce) {
    auto sender = sign_in(a.main_port(), alice);
    auto receiver = sign_in(b.main_port(), bob);
    constexpr int kCount = 60;
    std::vector<std::string> sent;
    std::vector<std::int64_t> requests;
    for (int i = 0; i < kCount; ++i) {
        sent.push_back("cross-" + std::to_string(100 + i));
        requests.push_back(
            sender->send_request("message.send", text_message(sent.back(), bob.user_id)));
    }
    for (const auto r : requests)
        ASSERT_EQ(sender->wait_answer(r).value("code", -1), 0);

    std::vector<std::string> arrived;
    std::int64_t previous = 0;
    for (int i = 0; i < kCount; ++i) {
        const auto m = receiver->take_event("message")["data"]["message"];
        arrived.push_back(m["ID"]);
        EXPECT_GT(m["sequence"].get<std::int64_t>(), previous);
        previous = m["sequence"].get<std::int64_t>();
    }
    EXPECT_EQ(arrived, sent);

    // Typing, a revocation and an answer the other way cross as well.
    sender->send_raw(json{{"op", "typing"},
                          {"data", {{"conversationID", "C2C" + bob.user_id}, {"typing", true}}}}
                         .dump());
    EXPECT_EQ(receiver->take_event("typing")["data"]["typing"], true);
    sender->ok("message.revoke", {{"ID", sent.front()}});
    EXPECT_EQ(receiver->take_event("messageRevoked")["data"]["ID"], sent.front());
    receiver->ok("message.send", text_message("answer-1", alice.user_id));
    EXPECT_EQ(sender->take_event("message",
                                 [](const json& e) {
                                     return e["data"]["message"]["ID"] == "answer-1";
                                 })["data"]["message"]["from"],
              bob.user_id);

    // A last message: once it is there, every earlier one came exactly once.
    sender->ok("message.send", text_message("cross-last", bob.user_id));
    receiver->take_event("message",
                         [](const json& e) { return e["data"]["message"]["ID"] == "cross-last"; });
    EXPECT_EQ(receiver->count_events(
                  "message",
                  [](const json& e) {
                      return e["data"]["message"]["from"] != e["data"]["message"]["to"] &&
                             e["data"]["message"]["ID"].get<std::string>().starts_with("cross-");
                  }),
              0u)
        << "a message arrived twice";
}

// Sends in flight together cross in few relayed messages, mixing events for a whole group with
// events for one member: each receiver on the other node gets exactly its own, in order, once.
TEST_F(TwoNodes, MixedBurstCrossesInOrderAndOnceToEachReceiver) {
    const auto carol = register_chat_user(b.main_port(), "nodes_carol");
    auto sender = sign_in(a.main_port(), alice);
    auto bob_client = sign_in(b.main_port(), bob);
    auto carol_client = sign_in(b.main_port(), carol);
    const auto group =
        sender
            ->ok("group.create",
                 {{"name", "burst"},
                  {"type", "Work"},
                  {"memberList",
                   {{{"userID", bob.user_id}}, {{"userID", carol.user_id}}}}})["group"]["groupID"]
            .get<std::string>();
    const auto to_group = [&](const std::string& id) {
        return json{{"message",
                     {{"ID", id},
                      {"conversationType", "GROUP"},
                      {"to", group},
                      {"type", "text"},
                      {"payload", {{"text", "text " + id}}}}}};
    };
    // Runs of group messages (the same receivers one after another) broken by messages to bob.
    std::vector<std::string> for_bob, for_carol;
    std::vector<std::int64_t> requests;
    for (int i = 0; i < 90; ++i) {
        const auto id = "burst-" + std::to_string(100 + i);
        const bool direct = i % 7 == 3;
        requests.push_back(sender->send_request(
            "message.send", direct ? text_message(id, bob.user_id) : to_group(id)));
        for_bob.push_back(id);
        if (!direct)
            for_carol.push_back(id);
    }
    for (const auto r : requests)
        ASSERT_EQ(sender->wait_answer(r).value("code", -1), 0);
    sender->ok("message.send", to_group("burst-last"));
    for_bob.push_back("burst-last");
    for_carol.push_back("burst-last");

    for (const auto& [client, expected] :
         {std::pair{bob_client.get(), &for_bob}, std::pair{carol_client.get(), &for_carol}}) {
        client->take_event(
            "message", [](const json& e) { return e["data"]["message"]["ID"] == "burst-last"; });
        // Everything before the last one has arrived by now (one node's events keep their order).
        std::vector<std::string> arrived;
        std::map<std::string, std::int64_t> newest;  // per conversation
        while (client->count_events("message") > 0 || arrived.size() < expected->size() - 1) {
            const auto m = client->take_event("message")["data"]["message"];
            if (!m["ID"].get<std::string>().starts_with("burst-"))
                continue;  // the group's own notice of its creation
            const auto conversation = m["conversationID"].get<std::string>();
            EXPECT_GT(m["sequence"].get<std::int64_t>(), newest[conversation]) << m["ID"];
            newest[conversation] = m["sequence"].get<std::int64_t>();
            arrived.push_back(m["ID"]);
        }
        arrived.push_back("burst-last");
        EXPECT_EQ(arrived, *expected);
    }
}

// Publishes `payload` on the nodes' channel as another node would; answers how many subscribers
// Redis handed it to.
int publish_raw(const TestRedis& redis, const std::string& payload) {
    const auto bulk = [](const std::string& s) {
        return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
    };
    // QUIT after it, so that Redis closes the connection once it has answered both.
    const auto answer =
        raw_exchange(redis.port(), "*3\r\n" + bulk("PUBLISH") +
                                       bulk(std::string(morvalen::chat::NodeRelay::kChannel)) +
                                       bulk(payload) + "*1\r\n" + bulk("QUIT"));
    if (answer.empty() || answer[0] != ':')
        throw std::runtime_error("Redis refused the publication: " + answer);
    return std::stoi(answer.substr(1));
}

TEST_F(TwoNodes, RelayedEventsThatDoNotReadMakeTheReceiversCatchUp) {
    Receiver bob_side{bob, "C2C" + alice.user_id, sign_in(b.main_port(), bob)};
    const auto before = catch_ups(b.main_port());
    // A node's first message: well formed, for nobody signed in here.
    const std::string event = "8:2:6:nobody{}";
    ASSERT_EQ(publish_raw(redis, R"({"node":"other","n":1,"events":1})"
                                 "\n" +
                                     event),
              2);
    // Its next message says two events and carries one: what it was meant to bring is unknown.
    ASSERT_EQ(publish_raw(redis, R"({"node":"other","n":2,"events":2})"
                                 "\n" +
                                     event),
              2);
    // Then it leaves cleanly, so that only the damaged message can make node B catch up (a node
    // that fell silent would too).
    ASSERT_EQ(publish_raw(redis, R"({"node":"other","n":3,"leaving":true})"
                                 "\n"),
              2);
    wait_health(b.main_port(), [&](const json& h) {
        return h["pubsub"]["catchUps"].get<std::uint64_t>() > before;
    });
    EXPECT_EQ(bob_side.client->wait_closed(), 4002);
    EXPECT_EQ(catch_ups(b.main_port()), before + 1) << "a well-formed message caught up too";
}

TEST_F(TwoNodes, SignInOnOneNodeEndsTheOlderOneOnTheOther) {
    auto first = sign_in(a.main_port(), bob, "test");
    auto other_platform = sign_in(a.main_port(), bob, "web");
    auto second = sign_in(b.main_port(), bob, "test");
    EXPECT_EQ(first->take_event("kicked")["data"]["reason"], "multipleAccount");
    EXPECT_EQ(first->wait_closed(), 1008);
    // The newer sign-in and the other platform stay.
    EXPECT_EQ(second->request("user.profiles", {{"userIDList", {bob.user_id}}}).value("code", -1),
              0);
    EXPECT_EQ(
        other_platform->request("user.profiles", {{"userIDList", {bob.user_id}}}).value("code", -1),
        0);
    EXPECT_EQ(second->count_events("kicked"), 0u);
    EXPECT_EQ(other_platform->count_events("kicked"), 0u);
}

TEST_F(TwoNodes, KilledNodeLosesNothingForItsClientsOnTheOtherNode) {
    auto sender = sign_in(a.main_port(), alice);
    Receiver bob_side{bob, "C2C" + alice.user_id, sign_in(b.main_port(), bob)};
    std::set<std::string> stored;
    std::map<std::int64_t, std::string> in_flight;
    int next = 0;
    auto send = [&](const std::string& id) {
        in_flight[sender->send_request("message.send", text_message(id, bob.user_id))] = id;
    };
    for (; next < 16; ++next)
        send("kill-" + std::to_string(1000 + next));
    // Mid-stream: some sends answered, more in flight on node A.
    for (int answered = 0; answered < 8; ++answered) {
        const auto answer = sender->next_answer();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->value("code", -1), 0) << answer->dump();
        stored.insert(in_flight.at((*answer)["id"]));
        in_flight.erase((*answer)["id"]);
        send("kill-" + std::to_string(1000 + next++));
    }
    const auto before = catch_ups(b.main_port());
    ASSERT_TRUE(a.crash());
    while (const auto answer = sender->next_answer()) {
        if (answer->value("code", -1) == 0)
            stored.insert(in_flight.at((*answer)["id"]));
        in_flight.erase((*answer)["id"]);
    }
    // Node B notices that A is gone and has its clients read what A may not have published.
    wait_health(b.main_port(), [&](const json& h) {
        return h["pubsub"]["catchUps"].get<std::uint64_t>() > before;
    });
    bob_side.reconnect_and_catch_up(b.main_port());

    // The sender goes to node B and sends again what was never answered, with the same IDs.
    sender = sign_in(b.main_port(), alice);
    for (const auto& [request, id] : std::map<std::int64_t, std::string>(in_flight)) {
        sender->ok("message.send", text_message(id, bob.user_id));
        stored.insert(id);
    }
    for (int i = 0; i < 10; ++i) {
        const auto id = "kill-" + std::to_string(1000 + next++);
        sender->ok("message.send", text_message(id, bob.user_id));
        stored.insert(id);
    }
    bob_side.await("kill-" + std::to_string(1000 + next - 1));
    bob_side.take_live();

    std::set<std::string> seen;
    for (const auto& [id, seq] : bob_side.seen)
        seen.insert(id);
    EXPECT_EQ(seen, stored);
    const auto history = history_after(*bob_side.client, bob_side.conversation, 0);
    ASSERT_EQ(history.size(), stored.size()) << "a message is stored twice or missing";
    for (std::size_t i = 0; i < history.size(); ++i)
        EXPECT_EQ(history[i]["sequence"].get<std::int64_t>(), static_cast<std::int64_t>(i + 1));
}

TEST_F(TwoNodes, RedisRestartWhileMessagesFlowLosesNothing) {
    auto sender = sign_in(a.main_port(), alice);
    Receiver bob_side{bob, "C2C" + alice.user_id, sign_in(b.main_port(), bob)};
    std::vector<std::string> sent;
    auto send = [&] {
        sent.push_back("redis-" + std::to_string(1000 + sent.size()));
        sender->ok("message.send", text_message(sent.back(), bob.user_id));
    };
    for (int i = 0; i < 5; ++i)
        send();
    bob_side.await(sent.back());

    redis.stop();
    wait_health(a.main_port(), [](const json& h) { return !pubsub_up(h) && !h["ok"].get<bool>(); });
    wait_health(b.main_port(), [](const json& h) { return !pubsub_up(h); });
    // Sends go on while the nodes cannot reach each other: stored, not delivered across.
    for (int i = 0; i < 5; ++i)
        send();
    const auto before = catch_ups(b.main_port());
    redis.start();
    wait_health(a.main_port(), pubsub_up);
    wait_health(b.main_port(), [&](const json& h) {
        return pubsub_up(h) && h["pubsub"]["catchUps"].get<std::uint64_t>() > before;
    });
    bob_side.reconnect_and_catch_up(b.main_port());
    // The sender's node had clients when the link came back: they reconnect as well.
    EXPECT_EQ(sender->wait_closed(), 4002);
    sender = sign_in(a.main_port(), alice);
    wait_health(a.main_port(), pubsub_up);
    // Live delivery works again.
    for (int i = 0; i < 5; ++i)
        send();
    bob_side.await(sent.back());
    bob_side.take_live();

    std::set<std::string> seen;
    for (const auto& [id, seq] : bob_side.seen)
        seen.insert(id);
    EXPECT_EQ(seen, std::set<std::string>(sent.begin(), sent.end()));
    const auto history = history_after(*bob_side.client, bob_side.conversation, 0);
    ASSERT_EQ(history.size(), sent.size());
    for (std::size_t i = 0; i < history.size(); ++i)
        EXPECT_EQ(history[i]["ID"], sent[i]);
}

// A Redis that asks for a password: a node given it in the environment links up, a node with a
// wrong one keeps trying and says so in /health.
TEST(NodesPubsub, RedisPasswordComesFromTheEnvironment) {
    require_postgres();
    TestRedis redis({"--requirepass", "node-secret-1"});
    ::setenv("MORVALEN_PUBSUB_PASSWORD", "node-secret-1", 1);
    TestServer a(node_args(redis));
    wait_health(a.main_port(), pubsub_up);
    ::setenv("MORVALEN_PUBSUB_PASSWORD", "wrong-secret-7", 1);
    TestServer b(TestServer::JoinTag{}, a, node_args(redis));
    const auto h =
        wait_health(b.main_port(), [](const json& answer) { return answer.contains("pubsub"); });
    EXPECT_FALSE(pubsub_up(h));
    EXPECT_EQ(h["pubsub"]["state"], "connecting");
    EXPECT_EQ(b.log().find("wrong-secret-7"), std::string::npos) << "the password was logged";
}

// A PostgreSQL server of this test's own, so that stopping it disturbs no other test.
class OwnPostgres {
  public:
    OwnPostgres() {
        char pattern[] = "/tmp/morvalen-pg-state-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        state_ = pattern;
        run("start");
        std::ifstream in(state_ + "/url");
        std::getline(in, url_);
    }
    ~OwnPostgres() {
        std::system((script() + " stop " + state_ + " >/dev/null 2>&1").c_str());
        std::filesystem::remove_all(state_);
    }
    void run(const std::string& command) const {
        const auto line = script() + " " + command + " " + state_ + " >/dev/null";
        if (std::system(line.c_str()) != 0)
            throw std::runtime_error(line + " failed");
    }
    const std::string& url() const { return url_; }

  private:
    static std::string script() { return MORVALEN_SOURCE_DIR "/scripts/test-postgres.sh"; }
    std::string state_;
    std::string url_;
};

bool database_up(const json& h) {
    return h.contains("database") && h["database"].value("ok", false);
}

TEST(NodesDatabase, PostgresRestartFailsRequestsCleanlyThenRecovers) {
    OwnPostgres postgres;
    ::setenv("MORVALEN_TEST_POSTGRES", postgres.url().c_str(), 1);
    TestRedis redis;
    TestServer a(node_args(redis));
    TestServer b(TestServer::JoinTag{}, a, node_args(redis));
    wait_health(a.main_port(), pubsub_up);
    wait_health(b.main_port(), pubsub_up);
    const auto alice = register_chat_user(a.main_port(), "pg_alice");
    const auto bob = register_chat_user(b.main_port(), "pg_bob");
    auto sender = sign_in(a.main_port(), alice);
    Receiver bob_side{bob, "C2C" + alice.user_id, sign_in(b.main_port(), bob)};
    sender->ok("message.send", text_message("pg-msg-0001", bob.user_id));
    bob_side.await("pg-msg-0001");

    postgres.run("halt");
    wait_health(a.main_port(),
                [](const json& h) { return !database_up(h) && !h["ok"].get<bool>(); });
    // Refused with an error, on a connection that stays open.
    const auto refused = sender->request("message.send", text_message("pg-msg-0002", bob.user_id));
    EXPECT_NE(refused.value("code", 0), 0) << refused.dump();
    EXPECT_FALSE(refused.value("message", "").empty());

    postgres.run("resume");
    wait_health(a.main_port(), database_up);
    wait_health(b.main_port(), database_up);
    // The client sends again with the same ID; the node has opened its database session again.
    sender->ok("message.send", text_message("pg-msg-0002", bob.user_id));
    bob_side.await("pg-msg-0002");
    const auto history = history_after(*bob_side.client, bob_side.conversation, 0);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["ID"], "pg-msg-0001");
    EXPECT_EQ(history[1]["ID"], "pg-msg-0002");
}

// deploy/three-nodes.sh as an operator runs it: three nodes, Redis and nginx; every request goes
// through nginx, which spreads them over the nodes.
TEST(Deployment, ThreeNodesBehindNginxServeOneChat) {
    require_postgres();
    const TestDatabase database("unused.db");
    char pattern[] = "/tmp/morvalen-deploy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string state = pattern;
    const auto port = free_port();
    const std::string nodes = std::to_string(free_port()) + " " + std::to_string(free_port()) +
                              " " + std::to_string(free_port());
    ::setenv("MORVALEN_DATABASE", database.url().c_str(), 1);
    ::setenv("DEPLOY_PORT", std::to_string(port).c_str(), 1);
    ::setenv("DEPLOY_NODE_PORTS", nodes.c_str(), 1);
    ::setenv("DEPLOY_REDIS_PORT", std::to_string(free_port()).c_str(), 1);
    ::setenv("MORVALEN_SERVER", MORVALEN_SERVER_BINARY, 1);
    ::setenv("DEPLOY_NODE_ARGS",
             ("--app-id " + std::to_string(kAppId) + " --password-ops 1 --password-memory-kib 64")
                 .c_str(),
             1);
    const std::string script = MORVALEN_SOURCE_DIR "/deploy/three-nodes.sh";
    struct Stop {
        std::string line;
        ~Stop() { std::system(line.c_str()); }
    } const stop{script + " stop " + state + " >/dev/null 2>&1; rm -rf " + state};
    ASSERT_EQ(std::system((script + " start " + state + " >/dev/null").c_str()), 0);

    // Round robin reaches every node, each linked to the others.
    std::set<std::string> reached;
    for (int i = 0; i < 30 && reached.size() < 3; ++i) {
        const auto h = wait_health(port, pubsub_up);
        reached.insert(h["pubsub"]["node"].get<std::string>());
    }
    EXPECT_EQ(reached.size(), 3u);

    const auto alice = register_chat_user(port, "deploy_alice");
    const auto bob = register_chat_user(port, "deploy_bob");
    auto sender = sign_in(port, alice);
    auto receiver = sign_in(port, bob);
    auto receiver_elsewhere = sign_in(port, bob, "web");
    sender->ok("message.send", text_message("deploy-1", bob.user_id));
    EXPECT_EQ(receiver->take_event("message")["data"]["message"]["ID"], "deploy-1");
    EXPECT_EQ(receiver_elsewhere->take_event("message")["data"]["message"]["ID"], "deploy-1");
}

}  // namespace
}  // namespace morvalen::testing
