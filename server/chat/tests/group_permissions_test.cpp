// Who may do what in a group, asked over the wire: every management operation by the owner, an
// admin, a plain member and an outsider, in a discussion group ("Work") and a private group
// ("Public"). The expected answers are the rules of the group management panel: a forged request
// gets no further than the panel would let it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/chat_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

// Checks group permissions on a live server by sending the same requests from connections of
// different standing and comparing the reply codes. The largest test is table-driven: each row
// builds a request for a group id and holds the expected code per role for both group types, and a
// loop runs it against a newly made group. The others follow one group through changes of its join
// option, and check that members on separate connections receive identical, ordered notices.
// Groups are set up with calls that must succeed, while refusals are provoked with plain requests
// whose code is compared.
constexpr std::int64_t kAppId = 1400123456;

// Codes of PROTOCOL.md.
constexpr int kOk = 0;
// For a caller who is in the group but whose role, or the type of the group, does not permit the
// operation.
constexpr int kNotAllowed = 2905;
// For a caller who is not in the group at all; outsiders get this code instead of the one for a
// missing right.
constexpr int kNotGroupMember = 10007;
// For a request to join that is turned down outright, as opposed to one left waiting for approval.
constexpr int kJoinRefused = 10013;

enum class Role { owner, admin, member, outsider };

// Gives failure messages a readable role. The outsider case leaves the switch and shares the final
// return, so each path yields a string.
const char* role_name(Role r) {
    switch (r) {
        case Role::owner:
            return "owner";
        case Role::admin:
            return "admin";
        case Role::member:
            return "member";
        case Role::outsider:
            break;
    }
    return "outsider";
}

// Each test gets its own server through this member, so groups and open applications from one test
// cannot disturb another.
class GroupPermissions : public ::testing::Test {
  protected:
    TestServer server{{"--app-id", std::to_string(kAppId)}};

    ChatUser user(const std::string& account) {
        return register_chat_user(server.main_port(), account);
    }
    // The caller owns the connection and must keep it alive while using it. A reply without a code
    // is treated as a failed login, and throwing stops the test before it runs with an unusable
    // client.
    std::unique_ptr<ChatClient> signed_in(const ChatUser& u) {
        auto c = std::make_unique<ChatClient>(server.main_port());
        const auto answer = c->sign_in(kAppId, u);
        if (answer.value("code", -1) != 0)
            throw std::runtime_error("login failed: " + answer.dump());
        return c;
    }
};

// Ten operations run for three roles in discussion groups and four in private ones: 30 + 40 = 70
// cases, each with its own group.
TEST_F(GroupPermissions, EachOperationByRoleAndGroupType) {
    const auto amy = user("amy_p1");  // owner
    const auto bob = user("bob_p1");  // admin (private groups only: discussion groups have none)
    const auto cat = user("cat_p1");  // plain member, the one acted upon
    const auto dan = user("dan_p1");  // plain member acting
    const auto eve = user("eve_p1");  // not in the group
    const auto fay = user("fay_p1");  // invited, or asking to join
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    auto d = signed_in(dan);
    auto e = signed_in(eve);
    auto f = signed_in(fay);
    // Borrowed pointers: the clients above own the connections and outlive the map. Cat is missing
    // because she is only acted upon, and fay because she only applies to join.
    const std::map<Role, ChatClient*> actor{{Role::owner, a.get()},
                                            {Role::admin, b.get()},
                                            {Role::member, d.get()},
                                            {Role::outsider, e.get()}};

    // A fresh group per case, so that one allowed change never decides the next case.
    const auto make_group = [&](const std::string& type) {
        json members = json::array();
        for (const auto* u : {&bob, &cat, &dan})
            members.push_back({{"userID", u->user_id}});
        const auto gid =
            a->ok("group.create",
                  {{"name", "g"}, {"type", type}, {"memberList", members}})["group"]["groupID"]
                .get<std::string>();
        // Only here, because a discussion group refuses to appoint admins even for its owner, as
        // the table expects, and the call would fail. Bob is thus a plain member in \"Work\".
        if (type == "Public")
            a->ok("group.setRole", {{"groupID", gid}, {"userID", bob.user_id}, {"role", "Admin"}});
        return gid;
    };

    using Request = std::function<std::pair<std::string, json>(const std::string& gid)>;
    // The request is a function and not finished data, because the group id is known only once the
    // case's own group has been made.
    struct Operation {
        const char* what;
        Request request;
        // Expected code by role: Work (the admin column is not used), then Public.
        std::map<Role, int> work;
        std::map<Role, int> pub;
    };
    // Both arguments are captured by value, since the returned function outlives this call. Each
    // run copies the fixed fields before adding groupID, so one case's id does not stay behind for
    // the next.
    const auto simple = [](const char* op, json extra) -> Request {
        return [op, extra](const std::string& gid) {
            json data = extra;
            data["groupID"] = gid;
            return std::pair<std::string, json>{op, data};
        };
    };
    // Fills in the outsider's column, which is the same for every operation: being outside the
    // group outweighs whatever the operation is.
    const auto all = [](int owner, int admin, int member) {
        return std::map<Role, int>{{Role::owner, owner},
                                   {Role::admin, admin},
                                   {Role::member, member},
                                   {Role::outsider, kNotGroupMember}};
    };
    // Reading a row: \"add a member\" expects 0 from owner and member in a discussion group, but
    // in a private group 0 from owner and admin and 2905 from a plain member. The targets fit the
    // fresh group: cat is in it and can be removed, muted or promoted, while fay is not and can be
    // added.
    const Operation operations[] = {
        {"rename", simple("group.update", {{"name", "new name"}}), all(kOk, kOk, kOk),
         all(kOk, kNotAllowed, kNotAllowed)},
        {"edit the announcement", simple("group.update", {{"notification", "hello"}}),
         all(kOk, kOk, kOk), all(kOk, kNotAllowed, kNotAllowed)},
        {"add a member", simple("group.addMembers", {{"userIDList", {fay.user_id}}}),
         all(kOk, kOk, kOk), all(kOk, kOk, kNotAllowed)},
        {"remove a member", simple("group.removeMembers", {{"userIDList", {cat.user_id}}}),
         all(kOk, kOk, kNotAllowed), all(kOk, kOk, kNotAllowed)},
        {"appoint an admin", simple("group.setRole", {{"userID", cat.user_id}, {"role", "Admin"}}),
         all(kNotAllowed, kNotAllowed, kNotAllowed), all(kOk, kNotAllowed, kNotAllowed)},
        {"mute a member", simple("group.mute", {{"userID", cat.user_id}, {"muteTime", 60}}),
         all(kNotAllowed, kNotAllowed, kNotAllowed), all(kOk, kOk, kNotAllowed)},
        {"mute everyone", simple("group.update", {{"muteAllMembers", true}}),
         all(kNotAllowed, kNotAllowed, kNotAllowed), all(kOk, kOk, kNotAllowed)},
        {"hand the group over", simple("group.changeOwner", {{"newOwnerID", cat.user_id}}),
         all(kOk, kOk, kNotAllowed), all(kNotAllowed, kNotAllowed, kNotAllowed)},
        {"dismiss", simple("group.dismiss", json::object()),
         all(kNotAllowed, kNotAllowed, kNotAllowed), all(kOk, kNotAllowed, kNotAllowed)},
        // A private group's owner cannot hand it over, so leaving is dismissing it.
        {"quit", simple("group.quit", json::object()), all(kOk, kOk, kOk),
         all(kNotAllowed, kOk, kOk)},
    };

    for (const char* type : {"Work", "Public"}) {
        const bool work = std::string(type) == "Work";
        for (const auto& op : operations) {
            for (const auto role : {Role::owner, Role::admin, Role::member, Role::outsider}) {
                // Bob was not promoted in this type of group, so running him as an admin would
                // test a plain member under the wrong name.
                if (work && role == Role::admin)
                    continue;
                const auto gid = make_group(type);
                const auto [name, data] = op.request(gid);
                const int expected = (work ? op.work : op.pub).at(role);
                // Uses request because many of these answers are meant to be refusals. A mismatch
                // does not stop the loop, so one run reports every wrong cell of the table.
                EXPECT_EQ(actor.at(role)->request(name, data)["code"], expected)
                    << type << " group: " << role_name(role) << " may " << op.what << "? (" << name
                    << ")";
            }
        }
    }

    // Join applications reach a private group's managers, and only they may answer them.
    for (const auto role : {Role::owner, Role::admin, Role::member, Role::outsider}) {
        const auto gid = make_group("Public");
        EXPECT_EQ(f->ok("group.join", {{"groupID", gid}})["status"], "WaitAdminApproval");
        // No group is named, so this covers applications across amy's groups. That is why a
        // leftover from an earlier round would spoil the count of one.
        const auto list = a->ok("group.applications")["applicationList"];
        // Fatal, unlike the other checks, because the next line reads the first entry and there
        // has to be one.
        ASSERT_EQ(list.size(), 1u);
        const auto id = list[0]["applicationID"];
        const int expected = role == Role::owner || role == Role::admin ? kOk
                             : role == Role::member                     ? kNotAllowed
                                                                        : kNotGroupMember;
        EXPECT_EQ(
            actor.at(role)->request("group.handleApplication",
                                    {{"applicationID", id}, {"handleAction", "Reject"}})["code"],
            expected)
            << role_name(role) << " answers a join request";
        // Where the actor was allowed, the request is already rejected and needs no second answer.
        // After the member's or outsider's refused attempt it is still open, and amy closes it.
        if (expected != kOk)  // leave no open application for the next round
            a->ok("group.handleApplication", {{"applicationID", id}, {"handleAction", "Reject"}});
    }
}

// One private group is taken through its join options, with a different person asking at each
// stage: bob has to wait, cat gets in, dan is refused.
TEST_F(GroupPermissions, JoinFollowsTheJoinOptionAndOutsidersSeeNoCustomFields) {
    const auto amy = user("amy_p2");
    const auto bob = user("bob_p2");
    const auto cat = user("cat_p2");
    const auto dan = user("dan_p2");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    auto c = signed_in(cat);
    auto d = signed_in(dan);
    // The extra pair of braces around the field makes a list holding one object with a key and a
    // value; the checks below read its first entry.
    const auto gid = a->ok("group.create",
                           {{"name", "club"},
                            {"type", "Public"},
                            {"groupCustomField",
                             {{{"key", "topic"}, {"value", "secret plans"}}}}})["group"]["groupID"]
                         .get<std::string>();

    // An outsider may find a private group but sees none of its custom fields; a member does.
    EXPECT_EQ(b->ok("group.get", {{"groupID", gid}})["group"]["groupCustomField"], json::array());
    EXPECT_EQ(b->ok("group.search", {{"groupID", gid}})["group"]["groupCustomField"],
              json::array());
    EXPECT_EQ(a->ok("group.get", {{"groupID", gid}})["group"]["groupCustomField"][0]["value"],
              "secret plans");

    EXPECT_EQ(b->ok("group.join", {{"groupID", gid}})["status"], "WaitAdminApproval");
    a->ok("group.update", {{"groupID", gid}, {"joinOption", "FreeAccess"}});
    EXPECT_EQ(c->ok("group.join", {{"groupID", gid}})["status"], "JoinedSuccess");
    // Cat sees the field right after joining. Bob was an outsider when he got the empty list, so
    // membership makes the difference.
    EXPECT_EQ(c->ok("group.get", {{"groupID", gid}})["group"]["groupCustomField"][0]["value"],
              "secret plans");
    a->ok("group.update", {{"groupID", gid}, {"joinOption", "DisableApply"}});
    EXPECT_EQ(d->request("group.join", {{"groupID", gid}})["code"], kJoinRefused);

    // A discussion group takes no one who asks.
    const auto work = a->ok("group.create", {{"name", "w"}, {"type", "Work"}})["group"]["groupID"];
    EXPECT_EQ(d->request("group.join", {{"groupID", work}})["code"], kJoinRefused);
    const auto members = a->ok("group.members", {{"groupID", gid}})["memberList"];
    EXPECT_EQ(members.size(), 2u);  // amy and cat; bob still waits, dan was refused
}

// Amy, bob and cat sign in before the group exists, so each can receive its notices from the
// creation onwards. Dan needs no connection: he is only added, and halfway through.
TEST_F(GroupPermissions, EveryMemberGetsTheGroupTipsInOneOrder) {
    const auto amy = user("amy_p3");
    const auto bob = user("bob_p3");
    const auto cat = user("cat_p3");
    const auto dan = user("dan_p3");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    auto c = signed_in(cat);
    const auto gid =
        a->ok("group.create",
              {{"name", "team"},
               {"type", "Public"},
               {"memberList",
                {{{"userID", bob.user_id}}, {{"userID", cat.user_id}}}}})["group"]["groupID"]
            .get<std::string>();
    // Lets through only the notices of this group's conversation, so other messages arriving on
    // the connection do not disturb the count or the order.
    const auto is_tip = [&](const json& e) {
        const auto& m = e["data"]["message"];
        return m["type"] == "groupTip" && m["conversationID"] == "GROUP" + gid;
    };
    std::vector<int> sent;  // operationType of each change, in the order made
    // Has to come first: adding a member and muting one in a private group take a manager, and bob
    // does both before the role is taken away again at the end.
    a->ok("group.setRole", {{"groupID", gid}, {"userID", bob.user_id}, {"role", "Admin"}});
    sent.push_back(4);
    a->ok("group.update", {{"groupID", gid}, {"name", "renamed"}});
    sent.push_back(6);
    b->ok("group.addMembers", {{"groupID", gid}, {"userIDList", {dan.user_id}}});
    sent.push_back(1);
    b->ok("group.mute", {{"groupID", gid}, {"userID", cat.user_id}, {"muteTime", 60}});
    sent.push_back(7);
    a->ok("group.setRole", {{"groupID", gid}, {"userID", bob.user_id}, {"role", "Member"}});
    sent.push_back(5);

    // Each connection is checked separately against the same list, 4, 6, 1, 7, 5, so the order
    // must agree for everyone, whoever made the change.
    for (auto* client : {a.get(), b.get(), c.get()}) {
        std::vector<int> seen;
        std::int64_t last = 0;
        // Five changes and the creation make six notices per client. Sequence numbers must rise
        // strictly from above 0, but gaps between them are accepted.
        for (std::size_t i = 0; i < sent.size() + 1; ++i) {  // + the creation's join tip
            const auto m = client->take_event("message", is_tip)["data"]["message"];
            EXPECT_GT(m["sequence"].get<std::int64_t>(), last);
            last = m["sequence"].get<std::int64_t>();
            seen.push_back(m["payload"]["operationType"].get<int>());
        }
        // Drops the creation's notice, which came before the recorded changes and has no entry in
        // the expected list.
        seen.erase(seen.begin());
        EXPECT_EQ(seen, sent);
    }
}

}  // namespace
}  // namespace morvalen::testing
