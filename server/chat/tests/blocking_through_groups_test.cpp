// A blocked user tries to reach the user who blocked them through a group: putting them into a new
// group or into an existing one. They are refused with the reason, while the other users of the
// same call are added and a user who has not blocked anyone can still bring the blocker in.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/signed_in_server.hpp"

namespace morvalen::testing {
namespace {

constexpr int kBlacklisted = 20007;  // PROTOCOL.md
constexpr int kNotGroupMember = 10007;
constexpr int kUserNotFound = 40006;

class BlockingThroughGroups : public SignedInServer {};

// A one-to-one text message with the given ID (also its text).
json text(const std::string& to, const std::string& id) {
    return json{{"message",
                 {{"ID", id},
                  {"conversationType", "C2C"},
                  {"to", to},
                  {"type", "text"},
                  {"payload", {{"text", id}}}}}};
}

std::set<std::string> members_of(const json& list) {
    std::set<std::string> ids;
    for (const auto& m : list)
        ids.insert(m["userID"].get<std::string>());
    return ids;
}

TEST_F(BlockingThroughGroups, ABlockedUserCannotPutTheBlockerIntoAGroup) {
    struct Attack {
        const char* what;
        // Bob's step; returns the group and the answer's `failureList`.
        std::function<std::pair<std::string, json>(ChatClient& bob, const std::string& amy,
                                                   const std::string& carl)>
            step;
    };
    const Attack attacks[] = {
        {"a new work group with both in memberList",
         [](ChatClient& bob, const std::string& amy, const std::string& carl) {
             const auto g =
                 bob.ok("group.create", {{"name", "trap"},
                                         {"type", "Work"},
                                         {"memberList", {{{"userID", amy}}, {{"userID", carl}}}}});
             return std::pair{g["group"]["groupID"].get<std::string>(), g["failureList"]};
         }},
        {"an existing work group, both invited together",
         [](ChatClient& bob, const std::string& amy, const std::string& carl) {
             const auto g = bob.ok("group.create", {{"name", "trap"}, {"type", "Work"}});
             const auto gid = g["group"]["groupID"].get<std::string>();
             const auto added =
                 bob.ok("group.addMembers", {{"groupID", gid}, {"userIDList", {amy, carl}}});
             EXPECT_EQ(added["successUserIDList"], json::array({carl}));
             EXPECT_EQ(added["failureUserIDList"], json::array({amy}));
             return std::pair{gid, added["failureList"]};
         }},
    };
    int round = 0;
    for (const auto& attack : attacks) {
        const auto n = std::to_string(++round);
        const auto amy = user("amy_blk" + n), bob = user("bob_blk" + n),
                   carl = user("carl_blk" + n);
        auto a = signed_in(amy);
        auto b = signed_in(bob);
        a->ok("user.blacklistAdd", {{"userIDList", {bob.user_id}}});

        const auto [gid, refusals] = attack.step(*b, amy.user_id, carl.user_id);
        ASSERT_EQ(refusals.size(), 1u) << attack.what << refusals.dump();
        EXPECT_EQ(refusals[0]["userID"], amy.user_id) << attack.what;
        EXPECT_EQ(refusals[0]["code"], kBlacklisted) << attack.what;

        // Invited alone, the refusal is the answer's error.
        EXPECT_EQ(b->request("group.addMembers",
                             {{"groupID", gid}, {"userIDList", {amy.user_id}}})["code"],
                  kBlacklisted)
            << attack.what;

        // Amy is in neither the member list nor the group's conversation; Carl is.
        const auto members = b->ok("group.members", {{"groupID", gid}})["memberList"];
        EXPECT_EQ(members_of(members), (std::set<std::string>{bob.user_id, carl.user_id}))
            << attack.what;
        b->ok("message.send", {{"message",
                                {{"ID", "trap-message-" + n},
                                 {"conversationType", "GROUP"},
                                 {"to", gid},
                                 {"type", "text"},
                                 {"payload", {{"text", "found you"}}}}}});
        EXPECT_EQ(a->request("message.history", {{"conversationID", "GROUP" + gid}})["code"],
                  kNotGroupMember)
            << attack.what;
        for (const auto& g : a->ok("group.list")["groupList"])
            EXPECT_NE(g["groupID"], gid) << attack.what;
        auto c = signed_in(carl);
        EXPECT_EQ(c->ok("message.history", {{"conversationID", "GROUP" + gid}})["messageList"]
                      .back()["ID"],
                  "trap-message-" + n)
            << attack.what;

        // Someone Amy has not blocked may still bring her in, and so may Bob once unblocked.
        if (round == 1) {
            EXPECT_EQ(c->ok("group.addMembers",
                            {{"groupID", gid}, {"userIDList", {amy.user_id}}})["successUserIDList"],
                      json::array({amy.user_id}));
        } else {
            a->ok("user.blacklistRemove", {{"userIDList", {bob.user_id}}});
            EXPECT_EQ(b->ok("group.addMembers",
                            {{"groupID", gid}, {"userIDList", {amy.user_id}}})["successUserIDList"],
                      json::array({amy.user_id}));
        }
        EXPECT_EQ(a->ok("group.get", {{"groupID", gid}})["group"]["groupID"], gid) << attack.what;
    }
}

// The one-to-one way in: refused with the reason while the block stands, for a peer the chat
// service already knows as for one it meets only now; nothing of a refused send is stored.
TEST_F(BlockingThroughGroups, ABlockedUserCannotSendOneToOne) {
    const auto amy = user("amy_c2c"), bob = user("bob_c2c"), carl = user("carl_c2c");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    b->ok("message.send", text(amy.user_id, "before-block-1"));
    a->ok("user.blacklistAdd", {{"userIDList", {bob.user_id}}});
    EXPECT_EQ(b->request("message.send", text(amy.user_id, "after-block-1"))["code"], kBlacklisted);
    a->ok("message.send", text(bob.user_id, "from-amy-1"));
    // Carl never signed in to chat: his first message makes him known, and his block counts at
    // once.
    b->ok("message.send", text(carl.user_id, "to-carl-1"));
    auto c = signed_in(carl);
    c->ok("user.blacklistAdd", {{"userIDList", {bob.user_id}}});
    EXPECT_EQ(b->request("message.send", text(carl.user_id, "to-carl-2"))["code"], kBlacklisted);
    EXPECT_EQ(b->request("message.send", text("no-such-user-1", "to-nobody-1"))["code"],
              kUserNotFound);

    const auto ids_in = [](ChatClient& who, const std::string& peer) {
        const auto history = who.ok("message.history", {{"conversationID", "C2C" + peer}});
        std::vector<std::string> ids;
        for (const auto& m : history["messageList"])
            ids.push_back(m["ID"].get<std::string>());
        return ids;
    };
    // Bob's side: a block does not hide what the blocker writes, nor what came before it.
    EXPECT_EQ(ids_in(*b, amy.user_id), (std::vector<std::string>{"before-block-1", "from-amy-1"}));
    EXPECT_EQ(ids_in(*b, carl.user_id), (std::vector<std::string>{"to-carl-1"}));
}

// Sends in flight together are stored together: a refused one among them fails alone, the others
// are stored once, keep their order and consecutive numbers, and a retry of one of them answers
// what was stored without a second delivery.
TEST_F(BlockingThroughGroups, ARefusedSendAmongSendsInFlightFailsAlone) {
    const auto amy = user("amy_burst"), bob = user("bob_burst"), carl = user("carl_burst");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    auto c = signed_in(carl);
    c->ok("user.blacklistAdd", {{"userIDList", {amy.user_id}}});
    enum class Kind { to_bob, to_carl, retry };
    struct Sent {
        Kind kind;
        std::string id;
        std::int64_t request;
    };
    std::vector<Sent> sent;
    std::string last_to_bob;
    // First plain sends only (groups where every send is stored), then refused sends and
    // retries among them.
    for (int i = 0; i < 100; ++i) {
        const auto kind = i < 40       ? Kind::to_bob
                          : i % 6 == 2 ? Kind::to_carl
                          : i % 6 == 5 ? Kind::retry
                                       : Kind::to_bob;
        const auto id = kind == Kind::retry ? last_to_bob : "burst-" + std::to_string(1000 + i);
        const auto& to = kind == Kind::to_carl ? carl.user_id : bob.user_id;
        sent.push_back({kind, id, a->send_request("message.send", text(to, id))});
        if (kind == Kind::to_bob)
            last_to_bob = id;
    }

    std::vector<std::string> stored;  // the IDs Bob must get, in order
    std::map<std::string, std::int64_t> sequence_of;
    for (const auto& s : sent) {
        const auto answer = a->wait_answer(s.request);
        if (s.kind == Kind::to_carl) {
            EXPECT_EQ(answer["code"], kBlacklisted) << s.id;
            continue;
        }
        ASSERT_EQ(answer["code"], 0) << s.id << answer.dump();
        const auto& message = answer["data"]["message"];
        EXPECT_EQ(message["ID"], s.id);
        if (s.kind == Kind::retry) {
            EXPECT_EQ(message["sequence"], sequence_of.at(s.id)) << s.id;
            continue;
        }
        stored.push_back(s.id);
        sequence_of[s.id] = message["sequence"].get<std::int64_t>();
        EXPECT_EQ(sequence_of[s.id], static_cast<std::int64_t>(stored.size())) << s.id;
    }
    for (const auto& id : stored)
        EXPECT_EQ(b->take_event("message")["data"]["message"]["ID"], id);
    // Events arrive in the order they were made: one more send proves nothing came twice.
    a->ok("message.send", text(bob.user_id, "burst-after"));
    EXPECT_EQ(b->take_event("message")["data"]["message"]["ID"], "burst-after");
    EXPECT_EQ(b->count_events("message"), 0u);
    const auto history = b->ok("message.history", {{"conversationID", "C2C" + amy.user_id},
                                                   {"count", 100}})["messageList"];
    ASSERT_EQ(history.size(), stored.size() + 1);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(history[i]["ID"], stored[i]);
        EXPECT_EQ(history[i]["sequence"], static_cast<std::int64_t>(i + 1));
    }
    // Nothing of the refused sends went into Amy's stream with Carl.
    c->ok("user.blacklistRemove", {{"userIDList", {amy.user_id}}});
    EXPECT_EQ(a->ok("message.send", text(carl.user_id, "burst-to-carl"))["message"]["sequence"], 1);
}

}  // namespace
}  // namespace morvalen::testing
