// A blocked user tries to reach the user who blocked them through a group: putting them into a new
// group or into an existing one. They are refused with the reason, while the other users of the
// same call are added and a user who has not blocked anyone can still bring the blocker in.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "support/signed_in_server.hpp"

namespace morvalen::testing {
namespace {

constexpr int kBlacklisted = 20007;  // PROTOCOL.md
constexpr int kNotGroupMember = 10007;

class BlockingThroughGroups : public SignedInServer {};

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

}  // namespace
}  // namespace morvalen::testing
