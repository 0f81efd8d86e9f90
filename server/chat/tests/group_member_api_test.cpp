// Private groups through the member API of the real server: creation with friends only, group
// numbers (format, uniqueness, the owner's monthly quota), resolving a number, joining and inviting
// by the chat service's rules, and the authorisation of every group endpoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "support/chat_client.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

// Drives a real server over two channels: group endpoints are called over HTTP with a member's
// token, while chat connections set up friendships, change group settings and read back what the
// HTTP calls did. A member has to be registered before anything else, and befriended before being
// put into someone's group. Each test builds its people and groups through the fixture's helpers
// and then compares statuses, messages and remaining quota. Steps within a test build on each
// other, since a join, a changed option or a spent quota carries over to the checks below it. The
// app id here goes to both the server's command line and each chat sign-in, so the two must stay
// equal.
constexpr std::int64_t kAppId = 1400123456;
// One text for every malformed number: it asks for 5 to 11 digits with no leading 0. Both changing
// and resolving a number are expected to answer with it.
const std::string kBadNumber = "群号须为5-11位数字，且不能以0开头";

// One registered person with both identities: the token authorises HTTP calls, and chat holds what
// a sign-in on the chat connection needs. Both carry the same user id.
struct Member {
    std::string user_id;
    std::string token;
    ChatUser chat;
};

// The server is a member of the fixture, and the test framework builds a new fixture per test, so
// groups, numbers and spent quotas never leak from one test into another.
class GroupMemberApi : public ::testing::Test {
  protected:
    // Two changes a month, so that the setting is seen to count. Ordinary private groups: the VIP
    // kind (members as shadows) has its own tests in vip_groups_test.cpp.
    TestServer server{{"--app-id", std::to_string(kAppId), "--group-no-changes-per-month", "2",
                       "--vip-private-groups", "false"}};
    std::uint16_t port() const { return server.main_port(); }

    // Registers over HTTP and throws on refusal instead of recording a failed expectation, because
    // without ids and tokens the rest of the test would mean nothing. A missing morvalen_id
    // becomes an empty string.
    Member member(const std::string& account) {
        const auto r = post_json(port(), "/v1/member/register",
                                 {{"account", account}, {"password", "secret1"}})
                           .json();
        if (r.value("success", false) != true)
            throw std::runtime_error("registering " + account + " failed: " + r.dump());
        return {r["userid"],
                r["token"],
                {r["userid"], r["user_sig"], r["token"], r.value("morvalen_id", "")}};
    }
    // Opens a new connection on each call and hands its ownership to the caller. An answer without
    // a code counts as -1, so a malformed reply is a failed login too.
    std::unique_ptr<ChatClient> chat(const Member& m) {
        auto c = std::make_unique<ChatClient>(port());
        const auto answer = c->sign_in(kAppId, m.chat);
        if (answer.value("code", -1) != 0)
            throw std::runtime_error("login failed: " + answer.dump());
        return c;
    }
    // Makes a friendship that holds both ways, which the invitation rules require. The order
    // matters: the request is authorised over HTTP, x sends it, and only then is there something
    // for y to accept. Both connections end with this function.
    void befriend(const Member& x, const Member& y) {
        auto cx = chat(x);
        auto cy = chat(y);
        authorise_friend_request(port(), x.chat, y.chat);
        cx->ok("friend.add", {{"to", y.user_id}, {"type", "both"}});
        cy->ok("friend.accept", {{"userID", x.user_id}, {"type", "agree_and_add"}});
    }
    // Returns the raw result without judging it, so refusals can be examined. Body and token are
    // separate arguments, which lets a test send one user's body under another user's token.
    HttpResult call(const std::string& endpoint, const json& body, const std::string& token) {
        return post_json(port(), "/v1/member/" + endpoint, body, token);
    }
    // For calls that must succeed. It takes only the token from the member, so the body still has
    // to name the user itself. The expectations are not fatal: after a failure the test goes on
    // with whatever body came back.
    json ok(const std::string& endpoint, const json& body, const Member& as) {
        const auto r = call(endpoint, body, as.token);
        const auto j = r.json();
        EXPECT_EQ(r.status, 200u) << endpoint << ": " << r.body;
        EXPECT_EQ(j.value("success", false), true) << endpoint << ": " << r.body;
        return j;
    }
    // Creates a group with a valid body. With no members given, the member_user_ids key is left
    // out altogether rather than sent as null.
    json create(const Member& owner, const json& members = nullptr) {
        json body{
            {"group_name", "私密群"}, {"group_type", "Public"}, {"owner_user_id", owner.user_id},
            {"introduction", ""},     {"notification", ""},     {"face_url", ""},
            {"max_member_count", 500}};
        if (!members.is_null())
            body["member_user_ids"] = members;
        return ok("group.create", body, owner);
    }
};

TEST_F(GroupMemberApi, CreatesPrivateGroupsWithFriendsAndAUniqueNumber) {
    const auto amy = member("amy_g1");
    const auto bob = member("bob_g1");
    const auto cat = member("cat_g1");
    befriend(amy, bob);

    // Repeats, blanks and the owner are dropped, as the interface drops them.
    const auto made = create(amy, {bob.user_id, " " + bob.user_id + " ", "", amy.user_id});
    const auto gid = made["group_id"].get<std::string>();
    EXPECT_EQ(made["vip_enabled"], false);
    EXPECT_EQ(made["message"], "群组创建成功");
    EXPECT_EQ(made["data"]["group_id"], gid);
    // One digit from 1 to 9 followed by 4 to 10 more gives the 5 to 11 digits allowed, with no
    // leading 0.
    EXPECT_TRUE(
        std::regex_match(made["group_no"].get<std::string>(), std::regex("[1-9][0-9]{4,10}")))
        << made["group_no"];

    auto b = chat(bob);
    // Read back by bob over chat, which shows that the group made over HTTP exists in the chat
    // service and that bob can read it. Its join option starts as NeedPermission, though the
    // creation request did not name one.
    const auto group = b->ok("group.get", {{"groupID", gid}})["group"];
    EXPECT_EQ(group["type"], "Public");
    EXPECT_EQ(group["joinOption"], "NeedPermission");
    EXPECT_EQ(group["ownerID"], amy.user_id);
    EXPECT_EQ(group["maxMemberCount"], 500);
    EXPECT_EQ(b->ok("group.members", {{"groupID", gid}})["memberList"].size(), 2u);

    // Someone who is not a friend both ways stops the whole creation, named in the refusal.
    auto a = chat(amy);
    // Taken before the refused creations; comparing with it afterwards proves that none of them
    // left a group behind, not even one with only the valid members.
    const auto groups_before = a->ok("group.list")["groupList"].size();
    // Bob alone would be accepted, so cat is the sole reason for the refusal, and hers is the id
    // expected in the message.
    const auto refused = call("group.create",
                              {{"group_name", "x"},
                               {"group_type", "Public"},
                               {"owner_user_id", amy.user_id},
                               {"member_user_ids", {bob.user_id, cat.user_id}}},
                              amy.token);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.json()["message"], "只能邀请互为好友的用户入群：" + cat.user_id);
    EXPECT_EQ(a->ok("group.list")["groupList"].size(), groups_before);

    // Malformed creations are refused with a reason and create nothing.
    struct Case {
        const char* what;
        json change;
        std::string message;
    };
    // Each case spoils one field. The limit 100000 is a proper integer outside 2 to 2000, so it
    // gets the range message. 9223372036854775809 is two above the largest signed 64-bit value and
    // would wrap to a negative number if read as signed, so it has to be refused as not being an
    // integer.
    const Case cases[] = {
        {"empty name", {{"group_name", "  "}}, "请输入群名称"},
        {"discussion group", {{"group_type", "Work"}}, "此处只能创建私密群"},
        {"too many members allowed",
         {{"max_member_count", 100000}},
         "群人数上限须在 2 到 2000 之间"},
        {"member limit past the signed range",
         {{"max_member_count", std::uint64_t{9223372036854775809u}}},
         "字段 max_member_count 必须是整数"},
    };
    for (const auto& k : cases) {
        json body{{"group_name", "ok"}, {"group_type", "Public"}, {"owner_user_id", amy.user_id}};
        // Overwrites or adds just the case's field in an otherwise valid body, so the message can
        // only be about that field.
        body.update(k.change);
        const auto r = call("group.create", body, amy.token);
        EXPECT_EQ(r.status, 400u) << k.what;
        EXPECT_EQ(r.json()["message"], k.message) << k.what;
    }
    EXPECT_EQ(a->ok("group.list")["groupList"].size(), groups_before);

    // Numbers differ between groups.
    const auto second = create(amy);
    EXPECT_NE(second["group_no"], made["group_no"]);
}

// The quota is followed from 2 down to 0, so the order of the calls matters: an extra successful
// change anywhere would shift the numbers expected later.
TEST_F(GroupMemberApi, OnlyTheOwnerChangesTheNumberWithinTheMonthlyQuota) {
    const auto amy = member("amy_g2");
    const auto bob = member("bob_g2");
    const auto cat = member("cat_g2");
    befriend(amy, bob);
    const auto first = create(amy, {bob.user_id})["group_id"].get<std::string>();
    const auto second = create(amy)["group_id"].get<std::string>();

    // Asked by bob, a plain member: reading the number and the remaining changes does not take the
    // owner.
    const auto info = ok("group.no.get", {{"group_id", first}, {"user_id", bob.user_id}}, bob);
    EXPECT_EQ(info["changes_remaining_this_month"], 2);
    EXPECT_EQ(info["max_changes_per_month"], 2);
    EXPECT_EQ(info["data"]["group_no"], info["group_no"]);

    const auto update = [&](const Member& as, const std::string& gid, const std::string& no) {
        return call("group.no.update",
                    {{"user_id", as.user_id}, {"group_id", gid}, {"new_group_no", no}}, as.token);
    };
    // Too short with 4 digits, too long with 12, a leading 0, a letter, nothing at all, and a
    // trailing blank, which is refused rather than trimmed.
    for (const char* bad : {"1234", "123456789012", "0123456", "12a456", "", "12345 "}) {
        const auto r = update(amy, first, bad);
        EXPECT_EQ(r.status, 400u) << bad;
        EXPECT_EQ(r.json()["message"], kBadNumber) << bad;
    }
    // A member who is not the owner, and someone outside the group.
    EXPECT_EQ(update(bob, first, "55555").json()["message"], "只有群主可以修改群号");
    EXPECT_EQ(update(cat, first, "55555").json()["message"], "你不是该群成员");
    EXPECT_EQ(update(cat, first, "55555").status, 403u);

    // The first success leaves 1 of 2, which also shows that the refused attempts above cost
    // nothing. The two accepted numbers have 5 and 11 digits, the shortest and longest allowed.
    const auto changed = update(amy, first, "55555").json();
    EXPECT_EQ(changed["success"], true) << changed.dump();
    EXPECT_EQ(changed["group_no"], "55555");
    EXPECT_EQ(changed["message"], "群号修改成功");
    EXPECT_EQ(changed["changes_remaining_this_month"], 1);
    EXPECT_EQ(update(amy, first, "12345678901").json()["changes_remaining_this_month"], 0);
    // A valid number nobody holds, so the spent quota is the only ground for refusal. The lookup
    // below confirms that the old number stayed.
    const auto spent = update(amy, first, "777777");
    EXPECT_EQ(spent.status, 429u);
    EXPECT_EQ(spent.json()["message"], "本月修改次数已用完（每月最多 2 次）");
    EXPECT_EQ(ok("group.no.get", {{"group_id", first}, {"user_id", amy.user_id}}, amy)["group_no"],
              "12345678901");

    // Unique: neither the current number of another group nor one it gave up.
    for (const char* taken : {"12345678901", "55555"}) {
        const auto r = update(amy, second, taken);
        EXPECT_EQ(r.status, 409u) << taken;
        EXPECT_EQ(r.json()["message"], "该群号已被占用") << taken;
    }
}

// The group's join option is moved from NeedPermission to FreeAccess to DisableApply, and cat's
// membership, gained in the middle step, is what the later checks rely on.
TEST_F(GroupMemberApi, ResolvesNumbersOfGroupsOneMayAskToJoinAndJoinsByTheJoinOption) {
    const auto amy = member("amy_g3");
    const auto bob = member("bob_g3");
    const auto cat = member("cat_g3");
    const auto dan = member("dan_g3");
    befriend(amy, bob);
    const auto made = create(amy);
    const auto gid = made["group_id"].get<std::string>();
    const auto no = made["group_no"].get<std::string>();
    auto a = chat(amy);

    const auto resolve = [&](const Member& as, const std::string& number) {
        return call("group.no.resolve", {{"user_id", as.user_id}, {"group_no", number}}, as.token);
    };
    const auto found = resolve(cat, no).json();
    EXPECT_EQ(found["group_id"], gid);
    EXPECT_EQ(found["data"]["group_id"], gid);
    // A well-formed number that leads to no group is 404, while a malformed one is answered with
    // the format rule.
    EXPECT_EQ(resolve(cat, "99999").status, 404u);
    EXPECT_EQ(resolve(cat, "0999").json()["message"], kBadNumber);

    const auto join = [&](const Member& as) {
        return call("group.join", {{"user_id", as.user_id}, {"group_id", gid}, {"silence", 1}},
                    as.token);
    };
    EXPECT_EQ(join(cat).json()["status"], "WaitAdminApproval");
    a->ok("group.update", {{"groupID", gid}, {"joinOption", "FreeAccess"}});
    // Cat's earlier request is still unanswered, but once access is free, asking again lets her in
    // at once.
    EXPECT_EQ(join(cat).json()["status"], "JoinedSuccess");
    a->ok("group.update", {{"groupID", gid}, {"joinOption", "DisableApply"}});
    const auto closed = join(dan);
    EXPECT_EQ(closed.status, 403u);
    EXPECT_EQ(closed.json()["message"], "该群不接受入群申请或成员已满");
    // A group that takes no one is not found by its number, except by its members.
    EXPECT_EQ(resolve(dan, no).status, 404u);
    EXPECT_EQ(resolve(cat, no).json()["group_id"], gid);

    // Invitations: friends both ways only, by the private group's invite rule (owner and admins).
    const auto invite = [&](const Member& as, const json& ids) {
        return call("group.member.invite",
                    {{"user_id", as.user_id}, {"group_id", gid}, {"member_user_ids", ids}},
                    as.token);
    };
    EXPECT_EQ(invite(amy, {dan.user_id}).json()["message"],
              "只能邀请互为好友的用户入群：" + dan.user_id);
    const auto invited = invite(amy, {bob.user_id}).json();
    EXPECT_EQ(invited["success_user_ids"], json::array({bob.user_id}));
    // Once cat and dan are friends the friendship rule is met, so what refuses cat's invitation is
    // her role as a plain member.
    befriend(cat, dan);
    EXPECT_EQ(invite(cat, {dan.user_id}).json()["message"], "无权限操作");

    // The owner's list of groups created; a dismissed group leaves it and its number leads nowhere.
    const auto other = create(amy)["group_id"];
    const auto listed =
        ok("private.groups.created.list", {{"user_id", amy.user_id}}, amy)["groups"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["group_id"], other);  // newest first
    EXPECT_EQ(listed[1]["group_no"], no);
    // The optional group_ids narrows the list: of amy's two groups only the one asked for comes
    // back.
    const auto only = ok("private.groups.created.list",
                         {{"user_id", amy.user_id}, {"group_ids", {gid}}}, amy)["groups"];
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]["role"], "Owner");
    // Bob has joined amy's group by invitation but created none, so his list is an empty array.
    EXPECT_EQ(ok("private.groups.created.list", {{"user_id", bob.user_id}}, bob)["groups"],
              json::array());
    a->ok("group.dismiss", {{"groupID", gid}});
    // Cat could still resolve this number before the dismissal, and amy owned the group; now both
    // get 404.
    EXPECT_EQ(resolve(cat, no).status, 404u);
    EXPECT_EQ(call("group.no.get", {{"user_id", amy.user_id}, {"group_id", gid}}, amy.token).status,
              404u);
    EXPECT_EQ(ok("private.groups.created.list", {{"user_id", amy.user_id}}, amy)["groups"].size(),
              1u);
}

// Seven endpoints with three callers each make 21 refused calls. A missing or unknown token is
// 401, while a valid token that belongs to someone other than the user named in the body is 403.
TEST_F(GroupMemberApi, EveryGroupEndpointChecksTheSessionAndTheUser) {
    const auto amy = member("amy_g4");
    const auto bob = member("bob_g4");
    const auto made = create(amy);
    const auto gid = made["group_id"].get<std::string>();
    const auto no = made["group_no"].get<std::string>();

    struct Endpoint {
        const char* path;
        json body;  // as amy would send it
    };
    // Every body is one amy could send herself, with real ids and numbers, so a refusal comes from
    // the token and not from bad input.
    const Endpoint endpoints[] = {
        {"group.create",
         {{"group_name", "g"}, {"group_type", "Public"}, {"owner_user_id", amy.user_id}}},
        {"group.join", {{"user_id", amy.user_id}, {"group_id", gid}, {"silence", 1}}},
        {"group.member.invite",
         {{"user_id", amy.user_id}, {"group_id", gid}, {"member_user_ids", {bob.user_id}}}},
        {"private.groups.created.list", {{"user_id", amy.user_id}}},
        {"group.no.resolve", {{"user_id", amy.user_id}, {"group_no", no}}},
        {"group.no.get", {{"user_id", amy.user_id}, {"group_id", gid}}},
        {"group.no.update",
         {{"user_id", amy.user_id}, {"group_id", gid}, {"new_group_no", "54321"}}},
    };
    struct Caller {
        const char* who;
        std::string token;
        unsigned status;
    };
    const Caller callers[] = {
        {"no token", "", 401},
        {"a made-up token", "not-a-token-of-this-server", 401},
        {"another user's token", bob.token, 403},
    };
    for (const auto& e : endpoints) {
        for (const auto& c : callers) {
            const auto r = call(e.path, e.body, c.token);
            EXPECT_EQ(r.status, c.status) << e.path << " with " << c.who;
            EXPECT_EQ(r.json()["success"], false) << e.path << " with " << c.who;
        }
    }
    // Nothing changed: the number is amy's, and bob created nothing.
    EXPECT_EQ(ok("group.no.get", {{"user_id", amy.user_id}, {"group_id", gid}}, amy)["group_no"],
              no);
    EXPECT_EQ(ok("private.groups.created.list", {{"user_id", bob.user_id}}, bob)["groups"],
              json::array());
}

}  // namespace
}  // namespace morvalen::testing
