// VIP groups on the real server: private groups made through the member API whose members act as
// their shadow identities; the shadow issued once per account; the login answer's VIP lists; the
// identity links the server keeps true as members join, leave and change roles and as friendships
// start; the operator's switch of a group's VIP mode; the identity endpoints with their
// authorisation; and that a plain member never reads another plain member's real user ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/chat_client.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

constexpr std::int64_t kAppId = 1400123456;

struct Person {
    std::string name;
    json login;  // the latest login answer
    std::string real() const { return login["userid"]; }
    std::string token() const { return login["token"]; }
    std::string shadow() const { return login.value("shadow_user_id", ""); }
    ChatUser as_real() const { return {real(), login["user_sig"], token(), ""}; }
    ChatUser as_shadow() const { return {shadow(), login["shadow_user_sig"], token(), ""}; }
};

// Value of `key` in a custom-field list, "" when absent.
std::string field(const json& list, const std::string& key) {
    for (const auto& e : list) {
        if (e.value("key", "") == key)
            return e.value("value", "");
    }
    return "";
}

class VipGroups : public ::testing::Test {
  protected:
    explicit VipGroups(std::vector<std::string> extra = {}) : server(args(std::move(extra))) {}
    static std::vector<std::string> args(std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--app-id", std::to_string(kAppId)});
        return extra;
    }

    TestServer server;
    std::uint16_t port() const { return server.main_port(); }

    HttpResult call(const std::string& endpoint, const json& body, const std::string& token) {
        return post_json(port(), "/v1/member/" + endpoint, body, token);
    }
    json ok(const std::string& endpoint, const json& body, const Person& as) {
        const auto r = call(endpoint, body, as.token());
        EXPECT_EQ(r.status, 200u) << endpoint << ": " << r.body;
        EXPECT_EQ(r.json().value("success", false), true) << endpoint << ": " << r.body;
        return r.json();
    }
    Person person(const std::string& name) {
        const auto r =
            post_json(port(), "/v1/member/register", {{"account", name}, {"password", "secret1"}})
                .json();
        if (r.value("success", false) != true)
            throw std::runtime_error("registering " + name + " failed: " + r.dump());
        return {name, r};
    }
    // Logs in again; the answer replaces the person's login.
    json relogin(Person& p) {
        const auto r = post_json(port(), "/v1/member/password.login",
                                 {{"account", p.name}, {"password", "secret1"}})
                           .json();
        EXPECT_EQ(r.value("success", false), true) << r.dump();
        p.login = r;
        return r;
    }
    std::unique_ptr<ChatClient> chat(const ChatUser& user) {
        auto c = std::make_unique<ChatClient>(port());
        const auto answer = c->sign_in(kAppId, user, "test-" + user.user_id);
        if (answer.value("code", -1) != 0)
            throw std::runtime_error("login failed: " + answer.dump());
        return c;
    }
    void befriend(const Person& x, const Person& y) {
        auto cx = chat(x.as_real());
        auto cy = chat(y.as_real());
        authorise_friend_request(port(), {x.real(), "", x.token(), ""},
                                 {y.real(), "", y.token(), y.login["morvalen_id"]});
        cx->ok("friend.add", {{"to", y.real()}, {"type", "both"}});
        cy->ok("friend.accept", {{"userID", x.real()}, {"type", "agree_and_add"}});
    }
    json create(const Person& owner, const std::vector<std::string>& members) {
        return ok("group.create",
                  {{"group_name", "VIP"},
                   {"group_type", "Public"},
                   {"owner_user_id", owner.real()},
                   {"max_member_count", 500},
                   {"member_user_ids", members}},
                  owner);
    }
    std::vector<std::string> member_ids(ChatClient& c, const std::string& gid) {
        std::vector<std::string> ids;
        const auto answer = c.ok("group.members", {{"groupID", gid}});
        for (const auto& m : answer["memberList"])
            ids.push_back(m["userID"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    json member(ChatClient& c, const std::string& gid, const std::string& user) {
        return c.ok("group.memberProfile",
                    {{"groupID", gid}, {"userIDList", {user}}})["memberList"][0];
    }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(VipGroups, CreationMakesShadowsTheMembersAndLoginAnswersCarryTheVipLists) {
    auto amy = person("amy_v1");
    auto bob = person("bob_v1");
    auto cat = person("cat_v1");
    auto dan = person("dan_v1");
    befriend(amy, bob);
    befriend(amy, cat);
    EXPECT_EQ(amy.login["single_im_identity"], true);
    EXPECT_FALSE(amy.login.contains("shadow_user_id"));

    const auto made = create(amy, {bob.real(), cat.real()});
    const auto gid = made["group_id"].get<std::string>();
    EXPECT_EQ(made["vip_enabled"], true);
    const auto amy_shadow = made["shadow_user_id"].get<std::string>();
    EXPECT_TRUE(amy_shadow.starts_with("vs_")) << amy_shadow;
    EXPECT_GE(amy_shadow.size(), 3u + 16u);  // 64 random bits after the prefix
    EXPECT_FALSE(made.contains("user_sig"));

    // The owner's shadow signs in with the creation's signature, and sees only shadows.
    relogin(amy);
    relogin(bob);
    relogin(cat);
    relogin(dan);
    EXPECT_EQ(amy.shadow(), amy_shadow);
    EXPECT_EQ(amy.login["shadow_user_sig"], made["shadow_user_sig"]);
    auto a = chat(amy.as_shadow());
    EXPECT_EQ(member_ids(*a, gid), sorted({amy.shadow(), bob.shadow(), cat.shadow()}));
    EXPECT_EQ(a->ok("group.get", {{"groupID", gid}})["group"]["ownerID"], amy.shadow());
    // The real identities are not in the group: Bob's real session reads the member list with
    // his shadow's rights and finds shadows only; Dan, outside, reads nothing.
    auto real = chat(bob.as_real());
    EXPECT_EQ(member_ids(*real, gid), member_ids(*a, gid));
    auto outside = chat(dan.as_real());
    EXPECT_EQ(outside->request("group.members", {{"groupID", gid}})["code"], 10007);

    for (const auto* p : {&amy, &bob, &cat}) {
        EXPECT_EQ(p->login["single_im_identity"], false) << p->name;
        EXPECT_TRUE(p->shadow().starts_with("vs_")) << p->name;
    }
    EXPECT_EQ(dan.login["single_im_identity"], true);
    EXPECT_EQ(dan.login["vip_groups"], json::array());

    const json owner_entry{
        {"group_id", gid}, {"role", "owner"}, {"vip_enabled", true}, {"vip_status", 0}};
    EXPECT_EQ(amy.login["vip_groups"], json::array({owner_entry}));
    auto member_entry = owner_entry;
    member_entry["role"] = "member";
    EXPECT_EQ(bob.login["vip_groups"], json::array({member_entry}));
    auto owned = amy.login["owned_group_members"];
    std::sort(owned.begin(), owned.end(),
              [](const json& x, const json& y) { return x["real_user_id"] < y["real_user_id"]; });
    json expected = json::array(
        {{{"group_id", gid}, {"im_user_id", bob.shadow()}, {"real_user_id", bob.real()}},
         {{"group_id", gid}, {"im_user_id", cat.shadow()}, {"real_user_id", cat.real()}}});
    std::sort(expected.begin(), expected.end(),
              [](const json& x, const json& y) { return x["real_user_id"] < y["real_user_id"]; });
    EXPECT_EQ(owned, expected);
    EXPECT_EQ(bob.login["owned_group_members"], json::array());

    // One shadow per account: a second VIP group reuses every shadow.
    const auto again = create(amy, {bob.real()});
    EXPECT_EQ(again["shadow_user_id"], amy.shadow());
    relogin(bob);
    EXPECT_EQ(bob.login["vip_groups"].size(), 2u);
    EXPECT_EQ(member_ids(*a, again["group_id"]), sorted({amy.shadow(), bob.shadow()}));
}

TEST_F(VipGroups, LinksFollowJoinsLeavesRolesAndFriendships) {
    auto amy = person("amy_v2");
    auto bob = person("bob_v2");
    auto eve = person("eve_v2");
    auto fay = person("fay_v2");
    befriend(amy, bob);
    const auto gid = create(amy, {bob.real()})["group_id"].get<std::string>();
    relogin(amy);
    relogin(bob);
    auto a = chat(amy.as_shadow());

    // Creation: the group names its owner, every member its real identity, the owner publicly.
    EXPECT_EQ(
        field(a->ok("group.get", {{"groupID", gid}})["group"]["groupCustomField"], "mv_owner_real"),
        amy.real());
    auto b_row = member(*a, gid, bob.shadow());
    EXPECT_EQ(field(b_row["memberCustomField"], "mv_real"), bob.real());
    EXPECT_EQ(field(b_row["memberCustomField"], "mv_pub"), "");
    EXPECT_EQ(field(member(*a, gid, amy.shadow())["memberCustomField"], "mv_pub"), amy.real());

    // Amy and Bob were friends before either had a shadow: each entry now names the other's.
    auto ar = chat(amy.as_real());
    const auto amy_friends = ar->ok("friend.list")["friendList"];
    ASSERT_EQ(amy_friends.size(), 1u);
    EXPECT_EQ(amy_friends[0]["userID"], bob.real());
    EXPECT_EQ(field(amy_friends[0]["friendCustomField"], "VShadow"), bob.shadow());

    // An admin is public, and stops being when the role goes.
    a->ok("group.setRole", {{"groupID", gid}, {"userID", bob.shadow()}, {"role", "Admin"}});
    EXPECT_EQ(field(member(*a, gid, bob.shadow())["memberCustomField"], "mv_pub"), bob.real());
    a->ok("group.setRole", {{"groupID", gid}, {"userID", bob.shadow()}, {"role", "Member"}});
    EXPECT_EQ(field(member(*a, gid, bob.shadow())["memberCustomField"], "mv_pub"), "");

    // Joining through the member API applies as the shadow; approval adds the shadow, linked.
    const auto joined = ok("group.join", {{"user_id", eve.real()}, {"group_id", gid}}, eve);
    EXPECT_EQ(joined["status"], "WaitAdminApproval");
    relogin(eve);
    ASSERT_FALSE(eve.shadow().empty());
    const auto apps = a->ok("group.applications")["applicationList"];
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]["applicant"], eve.shadow());
    a->ok("group.handleApplication",
          {{"applicationID", apps[0]["applicationID"]}, {"handleAction", "Agree"}});
    EXPECT_EQ(field(member(*a, gid, eve.shadow())["memberCustomField"], "mv_real"), eve.real());

    // A chat-level invitation of a real ID adds that account's shadow; the answer speaks in the
    // caller's terms. A user without an account cannot enter.
    const auto invited =
        a->ok("group.addMembers", {{"groupID", gid}, {"userIDList", {fay.real()}}});
    EXPECT_EQ(invited["successUserIDList"], json::array({fay.real()}));
    relogin(fay);
    EXPECT_EQ(member_ids(*a, gid),
              sorted({amy.shadow(), bob.shadow(), eve.shadow(), fay.shadow()}));
    EXPECT_EQ(
        a->request("group.addMembers", {{"groupID", gid}, {"userIDList", {"u0nobody"}}})["code"],
        40006);

    // Leaving takes the member off the owner's list.
    auto e = chat(eve.as_shadow());
    e->ok("group.quit", {{"groupID", gid}});
    relogin(amy);
    for (const auto& m : amy.login["owned_group_members"])
        EXPECT_NE(m["real_user_id"], eve.real());

    // A friendship that starts after the shadows exist is linked at once, both ways.
    befriend(eve, fay);
    auto er = chat(eve.as_real());
    const auto eve_friends = er->ok("friend.list")["friendList"];
    ASSERT_EQ(eve_friends.size(), 1u);
    EXPECT_EQ(field(eve_friends[0]["friendCustomField"], "VShadow"), fay.shadow());

    // Clients may not write any link, in any letter case.
    EXPECT_EQ(e->request("group.setMemberCustomField",
                         {{"groupID", gid},
                          {"memberCustomField", {{{"key", "MV_Real"}, {"value", "x"}}}}})["code"],
              2905);
}

TEST_F(VipGroups, TheOperatorTurnsOneGroupsVipModeOffAndOn) {
    auto amy = person("amy_v3");
    auto bob = person("bob_v3");
    befriend(amy, bob);
    const auto gid = create(amy, {bob.real()})["group_id"].get<std::string>();
    const auto vip_mode = [&](const std::string& group, const std::string& mode) {
        std::vector<std::string> args{"--data", server.data_dir().string()};
        for (auto& a : server.database_args())
            args.push_back(std::move(a));
        args.insert(args.end(), {"vip-mode", "--group", group, mode});
        return TestServer::run_once(args);
    };

    // While the server runs, the data folder is locked.
    EXPECT_NE(vip_mode(gid, "off").first, 0);
    server.stop();
    const auto unknown = vip_mode("nope", "off");
    EXPECT_EQ(unknown.first, 1) << unknown.second;
    const auto off = vip_mode(gid, "off");
    ASSERT_EQ(off.first, 0) << off.second;
    server.start();

    relogin(amy);
    relogin(bob);
    EXPECT_EQ(amy.login["vip_groups"][0]["vip_status"], 2);
    EXPECT_EQ(amy.login["owned_group_members"], json::array());
    {
        // Closed before the next stop: a client that reads nothing holds the server's close.
        auto a = chat(amy.as_real());
        EXPECT_EQ(member_ids(*a, gid), sorted({amy.real(), bob.real()}));
        EXPECT_EQ(a->ok("group.get", {{"groupID", gid}})["group"]["ownerID"], amy.real());
        EXPECT_EQ(field(member(*a, gid, bob.real())["memberCustomField"], "mv_real"), "");
    }

    server.stop();
    ASSERT_EQ(vip_mode(gid, "on").first, 0);
    server.start();
    relogin(amy);
    relogin(bob);
    EXPECT_EQ(amy.login["vip_groups"][0]["vip_status"], 0);
    auto s = chat(amy.as_shadow());
    EXPECT_EQ(member_ids(*s, gid), sorted({amy.shadow(), bob.shadow()}));
    EXPECT_EQ(field(member(*s, gid, bob.shadow())["memberCustomField"], "mv_real"), bob.real());
}

class VipGroupsOff : public VipGroups {
  protected:
    VipGroupsOff() : VipGroups({"--vip-private-groups", "false"}) {}
};

TEST_F(VipGroupsOff, PrivateGroupsStayOrdinaryWhenTheOperatorTurnedVipOff) {
    auto amy = person("amy_v4");
    auto bob = person("bob_v4");
    befriend(amy, bob);
    const auto made = create(amy, {bob.real()});
    EXPECT_EQ(made["vip_enabled"], false);
    relogin(amy);
    EXPECT_EQ(amy.login["single_im_identity"], true);
    auto a = chat(amy.as_real());
    EXPECT_EQ(member_ids(*a, made["group_id"]), sorted({amy.real(), bob.real()}));
}

// Owner Amy, admin Bob, plain members Cat and Dan; Dan and Eve are friends, Eve is outside.
class VipCircle : public VipGroups {
  protected:
    void SetUp() override {
        amy = person("amy_c");
        bob = person("bob_c");
        cat = person("cat_c");
        dan = person("dan_c");
        eve = person("eve_c");
        for (const auto* p : {&bob, &cat, &dan})
            befriend(amy, *p);
        befriend(dan, eve);
        gid = create(amy, {bob.real(), cat.real(), dan.real()})["group_id"];
        for (auto* p : {&amy, &bob, &cat, &dan, &eve})
            relogin(*p);
        auto a = chat(amy.as_shadow());
        a->ok("group.setRole", {{"groupID", gid}, {"userID", bob.shadow()}, {"role", "Admin"}});
    }
    Person amy, bob, cat, dan, eve;
    std::string gid;
};

TEST_F(VipCircle, IdentityEndpointsAnswerOnlyWhatTheCallerMayKnow) {
    // im.identity.resolve: who may see the real identity behind which member.
    struct Case {
        const char* what;
        Person* caller;
        Person* target;
        bool allowed;
    };
    const Case cases[] = {
        {"owner about a plain member", &amy, &cat, true},
        {"admin about a plain member", &bob, &cat, true},
        {"plain member about the admin", &dan, &bob, true},
        {"plain member about the owner", &dan, &amy, true},
        {"plain member about another plain member", &dan, &cat, false},
        {"plain member about themself", &dan, &dan, true},
        {"outsider about the owner", &eve, &amy, false},
    };
    for (const auto& c : cases) {
        const auto r = call(
            "im.identity.resolve",
            {{"user_id", c.caller->real()}, {"group_id", gid}, {"im_user_id", c.target->shadow()}},
            c.caller->token());
        if (c.allowed) {
            EXPECT_EQ(r.status, 200u) << c.what << ": " << r.body;
            EXPECT_EQ(r.json()["real_user_id"], c.target->real()) << c.what;
        } else {
            EXPECT_EQ(r.status, 403u) << c.what << ": " << r.body;
            EXPECT_EQ(r.json()["message"], "无权限操作") << c.what;
        }
    }
    // A non-member's ID is refused exactly like a hidden member's.
    const auto absent = call(
        "im.identity.resolve",
        {{"user_id", dan.real()}, {"group_id", gid}, {"im_user_id", eve.shadow()}}, dan.token());
    EXPECT_EQ(absent.body.find(eve.real()), std::string::npos);
    EXPECT_EQ(absent.status, 403u);

    // friend.check.from_group / friend.request.from_group follow the same line.
    const auto check = [&](const Person& from, const Person& to) {
        return ok("friend.check.from_group",
                  {{"user_id", from.real()}, {"group_id", gid}, {"target_user_id", to.real()}},
                  from)["allowed"]
            .get<bool>();
    };
    EXPECT_TRUE(check(cat, bob));
    EXPECT_TRUE(check(amy, cat));
    EXPECT_FALSE(check(cat, dan));
    EXPECT_FALSE(check(cat, eve));
    EXPECT_EQ(call("friend.request.from_group",
                   {{"user_id", cat.real()}, {"group_id", gid}, {"target_user_id", dan.real()}},
                   cat.token())
                  .status,
              403u);

    // vip.private_chat.check: only between friends both ways, answered with the real ID.
    const auto friends =
        ok("vip.private_chat.check",
           {{"user_id", dan.real()}, {"group_id", gid}, {"target_user_id", amy.shadow()}}, dan);
    EXPECT_EQ(friends["allowed"], true);
    EXPECT_EQ(friends["target_user_id"], amy.real());
    const auto strangers =
        ok("vip.private_chat.check",
           {{"user_id", dan.real()}, {"group_id", gid}, {"target_user_id", cat.shadow()}}, dan);
    EXPECT_EQ(strangers["allowed"], false);
    EXPECT_FALSE(strangers.contains("target_user_id"));

    // im.identity.prepare: the shadow for a VIP group, the real identity elsewhere.
    const auto prepared =
        ok("im.identity.prepare", {{"user_id", dan.real()}, {"group_id", gid}}, dan);
    EXPECT_EQ(prepared["identity_type"], "shadow");
    EXPECT_EQ(prepared["im_user_id"], dan.shadow());
    chat(ChatUser{dan.shadow(), prepared["user_sig"], dan.token(), ""});
    EXPECT_EQ(ok("im.identity.prepare", {{"user_id", dan.real()}}, dan)["im_user_id"], dan.real());

    // shadow.ensure: the existing shadow for a member, a new one (once) for Eve.
    EXPECT_EQ(ok("shadow.ensure", {{"user_id", dan.real()}}, dan)["shadow_user_id"], dan.shadow());
    const auto first = ok("shadow.ensure", {{"user_id", eve.real()}}, eve);
    EXPECT_EQ(ok("shadow.ensure", {{"user_id", eve.real()}}, eve)["shadow_user_id"],
              first["shadow_user_id"]);
    // Dan and Eve were friends: Dan's entry names Eve's new shadow.
    auto dr = chat(dan.as_real());
    const auto dan_friends = dr->ok("friend.list")["friendList"];
    const auto eve_entry = std::find_if(dan_friends.begin(), dan_friends.end(),
                                        [&](const json& f) { return f["userID"] == eve.real(); });
    ASSERT_NE(eve_entry, dan_friends.end());
    EXPECT_EQ(field((*eve_entry)["friendCustomField"], "VShadow"), first["shadow_user_id"]);
    ok("friend.shadow.sync", {{"user_id", dan.real()}}, dan);

    // im.profile.sync sets the shadow's own profile.
    ok("im.profile.sync", {{"user_id", dan.real()}, {"nickname", "D"}, {"face_url", ""}}, dan);
    const auto profile =
        dr->ok("user.profiles", {{"userIDList", {dan.shadow()}}})["profileList"][0];
    EXPECT_EQ(profile["nick"], "D");
}

TEST_F(VipCircle, EveryIdentityEndpointRefusesMissingAndForeignSessions) {
    const json bodies[] = {
        {{"endpoint", "shadow.ensure"}, {"body", json::object()}},
        {{"endpoint", "im.identity.prepare"}, {"body", {{"group_id", gid}}}},
        {{"endpoint", "im.identity.resolve"},
         {"body", {{"group_id", gid}, {"im_user_id", cat.shadow()}}}},
        {{"endpoint", "friend.shadow.sync"}, {"body", json::object()}},
        {{"endpoint", "im.profile.sync"}, {"body", {{"nickname", "x"}, {"face_url", ""}}}},
        {{"endpoint", "vip.private_chat.check"},
         {"body", {{"group_id", gid}, {"target_user_id", cat.shadow()}}}},
    };
    for (const auto& row : bodies) {
        const std::string endpoint = row["endpoint"];
        auto body = row["body"];
        body["user_id"] = dan.real();
        EXPECT_EQ(call(endpoint, body, "").status, 401u) << endpoint << " without a token";
        EXPECT_EQ(call(endpoint, body, "not-a-token").status, 401u) << endpoint;
        // Eve's session naming Dan.
        EXPECT_EQ(call(endpoint, body, eve.token()).status, 403u) << endpoint << " foreign token";
    }
    // Wrong role: an outsider's own session gets nothing about the group.
    EXPECT_EQ(call("im.identity.prepare", {{"user_id", eve.real()}, {"group_id", gid}}, eve.token())
                  .status,
              403u);
    EXPECT_EQ(call("vip.private_chat.check",
                   {{"user_id", eve.real()}, {"group_id", gid}, {"target_user_id", dan.real()}},
                   eve.token())
                  .status,
              403u);
}

// Everything a plain member can reach, as their shadow in the group and as their real identity
// against the member API, never shows another plain member's real user ID or account name.
TEST_F(VipCircle, APlainMemberNeverLearnsAnotherPlainMembersRealIdentity) {
    std::vector<std::string> seen;
    const auto keep = [&](const json& j) { seen.push_back(j.dump()); };

    auto d = chat(dan.as_shadow());
    auto c = chat(cat.as_shadow());
    auto a = chat(amy.as_shadow());
    // Things happen in the group: messages, a role change, a mute, a join.
    const json text{{"ID", "0123456789abcdef0123456789abcdef"},
                    {"conversationType", "GROUP"},
                    {"to", gid},
                    {"type", "text"},
                    {"payload", {{"text", "hello"}}}};
    keep(c->ok("message.send", {{"message", text}}));
    keep(d->take_event("message", [](const json& e) {
        return e["data"]["message"]["from"] != nullptr &&
               e["data"]["message"]["payload"].value("text", "") == "hello";
    }));
    a->ok("group.setRole", {{"groupID", gid}, {"userID", cat.shadow()}, {"role", "Admin"}});
    a->ok("group.setRole", {{"groupID", gid}, {"userID", cat.shadow()}, {"role", "Member"}});
    a->ok("group.mute", {{"groupID", gid}, {"userID", cat.shadow()}, {"muteTime", 60}});
    c->ok("group.setNameCard", {{"groupID", gid}, {"nameCard", "c"}});

    for (const auto& [op, data] : std::vector<std::pair<std::string, json>>{
             {"group.list", json::object()},
             {"group.get", {{"groupID", gid}}},
             {"group.search", {{"groupID", gid}}},
             {"group.members", {{"groupID", gid}}},
             {"group.members",
              {{"groupID", gid}, {"memberCustomFieldFilter", {"mv_real", "mv_pub"}}}},
             {"group.memberProfile", {{"groupID", gid}, {"userIDList", {cat.shadow()}}}},
             {"group.memberProfile",
              {{"groupID", gid},
               {"userIDList", {cat.shadow()}},
               {"memberCustomFieldFilter", {"mv_real", "MV_REAL"}}}},
             {"group.applications", json::object()},
             {"conversation.list", json::object()},
             {"conversation.get", {{"conversationID", "GROUP" + gid}}},
             {"message.history", {{"conversationID", "GROUP" + gid}, {"count", 50}}},
             {"message.search", {{"keywordList", {"hello"}}}},
             {"user.profiles", {{"userIDList", {cat.shadow()}}}},
             {"user.status", {{"userIDList", {cat.shadow()}}}},
             {"friend.list", json::object()},
             {"friend.check", {{"userIDList", {cat.shadow()}}}},
         }) {
        const auto answer = d->request(op, data);
        EXPECT_EQ(answer["code"], 0) << op << ": " << answer.dump();
        keep(answer);
    }
    // Events reach Dan's connection in order; a last request makes sure they have all arrived.
    d->ok("group.get", {{"groupID", gid}});
    for (const auto& e : d->pending_events())
        keep(e);
    ASSERT_GE(d->pending_events().size(), 3u);  // tips of the role changes and the mute at least

    // Member API, as Dan's real identity.
    for (const auto& [endpoint, body] : std::vector<std::pair<std::string, json>>{
             {"im.identity.resolve", {{"group_id", gid}, {"im_user_id", cat.shadow()}}},
             {"im.identity.prepare", {{"group_id", gid}}},
             {"friend.check.from_group", {{"group_id", gid}, {"target_user_id", cat.shadow()}}},
             {"friend.request.from_group",
              {{"group_id", gid}, {"target_user_id", cat.shadow()}, {"wording", ""}}},
             {"vip.private_chat.check", {{"group_id", gid}, {"target_user_id", cat.shadow()}}},
             {"morvalen_id.resolve", {{"target_user_id", cat.shadow()}}},
             {"group.no.get", {{"group_id", gid}}},
             {"private.groups.created.list", json::object()},
             {"friend.list", json::object()},
         }) {
        auto full = body;
        full["user_id"] = dan.real();
        keep(call(endpoint, full, dan.token()).json());
    }
    keep(relogin(dan));

    for (const auto& raw : seen) {
        EXPECT_EQ(raw.find(cat.real()), std::string::npos) << raw;
        EXPECT_EQ(raw.find(cat.name), std::string::npos) << raw;
    }
}

// A member signs in as the real identity: it finds its shadow's VIP groups there and reads them
// exactly as its shadow would, kept live, and nothing more.
TEST_F(VipCircle, ARealSessionReadsItsShadowsVipGroupAsTheShadowAndNothingMore) {
    auto dr = chat(dan.as_real());
    auto ds = chat(dan.as_shadow());
    auto cs = chat(cat.as_shadow());
    const auto conv = "GROUP" + gid;
    const auto in = [](const json& list, const char* key, const std::string& id) {
        return std::find_if(list.begin(), list.end(),
                            [&](const json& e) { return e[key] == id; }) != list.end();
    };

    // The group list and the conversation list name the group, as the shadow sees it.
    const auto groups = dr->ok("group.list")["groupList"];
    ASSERT_TRUE(in(groups, "groupID", gid)) << groups.dump();
    for (const auto& g : groups) {
        if (g["groupID"] != gid)
            continue;
        EXPECT_EQ(field(g["groupCustomField"], "mv_owner_real"), amy.real());
        EXPECT_EQ(g["selfInfo"]["role"], "Member");
    }
    const auto entries = dr->ok("conversation.list")["conversationList"];
    ASSERT_TRUE(in(entries, "conversationID", conv));
    std::int64_t unread = 0;
    for (const auto& e : entries) {
        if (e["conversationID"] == conv)
            unread = e["unreadCount"];
    }

    // A message in the group moves the real session's entry; the shadow's read clears it.
    const json text{{"ID", "fedcba9876543210fedcba9876543210"},
                    {"conversationType", "GROUP"},
                    {"to", gid},
                    {"type", "text"},
                    {"payload", {{"text", "hi all"}}}};
    cs->ok("message.send", {{"message", text}});
    const auto moved = dr->take_event("conversation", [&](const json& e) {
        return e["data"]["conversation"]["conversationID"] == conv;
    });
    EXPECT_EQ(moved["data"]["conversation"]["unreadCount"], unread + 1);
    EXPECT_EQ(moved["data"]["conversation"]["lastMessage"]["fromAccount"], cat.shadow());
    EXPECT_EQ(dr->ok("conversation.get", {{"conversationID", conv}})["conversation"]["unreadCount"],
              unread + 1);
    ds->ok("conversation.markRead", {{"conversationID", conv}});
    dr->take_event("conversation", [&](const json& e) {
        return e["data"]["conversation"]["conversationID"] == conv &&
               e["data"]["conversation"]["unreadCount"] == 0;
    });
    // A tip (the owner renames the group) reaches it as well, with the reload notice.
    auto as = chat(amy.as_shadow());
    as->ok("group.update", {{"groupID", gid}, {"name", "VIP 2"}});
    dr->take_event("groupChanged", [&](const json& e) { return e["data"]["groupID"] == gid; });
    dr->take_event("conversation", [&](const json& e) {
        return e["data"]["conversation"]["lastMessage"]["type"] == "groupTip";
    });

    // Reading members: the shadow's rights, its own role under its real ID.
    const auto self = member(*dr, gid, dan.real());
    EXPECT_EQ(self["userID"], dan.shadow());
    EXPECT_EQ(self["role"], "Member");
    const json links{"mv_real", "mv_pub"};
    const auto catm = dr->ok(
        "group.memberProfile",
        {{"groupID", gid}, {"userIDList", {cat.shadow()}}, {"memberCustomFieldFilter", links}});
    EXPECT_EQ(field(catm["memberList"][0]["memberCustomField"], "mv_real"), "");
    EXPECT_EQ(field(catm["memberList"][0]["memberCustomField"], "mv_pub"), "");
    EXPECT_EQ(member_ids(*dr, gid), member_ids(*ds, gid));
    // The owner's and the admin's real sessions read "mv_real" like their shadows.
    for (const auto* manager : {&amy, &bob}) {
        auto mr = chat(manager->as_real());
        const auto m = mr->ok(
            "group.memberProfile",
            {{"groupID", gid}, {"userIDList", {cat.shadow()}}, {"memberCustomFieldFilter", links}});
        EXPECT_EQ(field(m["memberList"][0]["memberCustomField"], "mv_real"), cat.real())
            << manager->name;
    }

    // It acts only as the shadow: sending, reading history, marking and managing are refused.
    json as_real = text;
    as_real["ID"] = "00112233445566778899aabbccddeeff";
    for (const auto& [op, data] : std::vector<std::pair<std::string, json>>{
             {"message.send", {{"message", as_real}}},
             {"message.history", {{"conversationID", conv}, {"count", 20}}},
             {"conversation.markRead", {{"conversationID", conv}}},
             {"conversation.pin", {{"conversationID", conv}, {"isPinned", true}}},
             {"group.setNameCard", {{"groupID", gid}, {"nameCard", "x"}}},
             {"group.quit", {{"groupID", gid}}},
         }) {
        EXPECT_NE(dr->request(op, data)["code"], 0) << op;
    }
    EXPECT_EQ(member_ids(*ds, gid).size(), 4u);

    // Nobody else learns the link: another member naming Dan's real ID finds nobody, as the
    // real or the shadow identity, and nothing that reached Cat or Amy names it.
    auto cr = chat(cat.as_real());
    for (auto* c : {cs.get(), cr.get()}) {
        EXPECT_TRUE(c->ok("group.memberProfile",
                          {{"groupID", gid}, {"userIDList", {dan.real()}}})["memberList"]
                        .empty());
    }
    for (auto* c : {cs.get(), as.get()}) {
        c->ok("group.get", {{"groupID", gid}});
        for (const auto& e : c->pending_events())
            EXPECT_EQ(e.dump().find(dan.real()), std::string::npos) << e.dump();
    }
    // What Dan's real session read names no other plain member's real ID.
    for (const auto& e : dr->pending_events())
        EXPECT_EQ(e.dump().find(cat.real()), std::string::npos) << e.dump();

    // Leaving ends it: removed by the owner, the entry goes from the real session's list.
    as->ok("group.removeMembers", {{"groupID", gid}, {"userIDList", {dan.shadow()}}});
    dr->take_event("conversationDeleted",
                   [&](const json& e) { return e["data"]["conversationID"] == conv; });
    EXPECT_FALSE(in(dr->ok("group.list")["groupList"], "groupID", gid));
    EXPECT_FALSE(in(dr->ok("conversation.list")["conversationList"], "conversationID", conv));
    EXPECT_EQ(dr->request("group.members", {{"groupID", gid}})["code"], 10007);
}

// Whoever's shadow is not in the group reads nothing of it through a real identity.
TEST_F(VipCircle, ARealIdentityWhoseShadowIsOutsideReadsNothing) {
    ok("shadow.ensure", {{"user_id", eve.real()}}, eve);
    relogin(eve);
    auto er = chat(eve.as_real());
    const auto conv = "GROUP" + gid;
    for (const auto& [op, data] : std::vector<std::pair<std::string, json>>{
             {"group.members", {{"groupID", gid}}},
             {"group.memberProfile", {{"groupID", gid}, {"userIDList", {eve.real()}}}},
             {"group.memberProfile", {{"groupID", gid}, {"userIDList", {dan.shadow()}}}},
             {"conversation.get", {{"conversationID", conv}}},
             {"message.history", {{"conversationID", conv}, {"count", 20}}},
         }) {
        EXPECT_NE(er->request(op, data)["code"], 0) << op;
    }
    // A private group shows outsiders only that it exists: no custom fields, no role.
    const auto g = er->ok("group.get", {{"groupID", gid}})["group"];
    EXPECT_TRUE(g["groupCustomField"].empty());
    EXPECT_EQ(g["selfInfo"]["role"], "");
    for (const auto& [op, key] : std::vector<std::pair<std::string, std::string>>{
             {"group.list", "groupList"}, {"conversation.list", "conversationList"}}) {
        EXPECT_EQ(er->ok(op)[key].dump().find(gid), std::string::npos) << op;
    }
    // A shadow is no way in either: Eve's shadow session is not a member.
    auto es = chat(eve.as_shadow());
    EXPECT_EQ(es->request("group.members", {{"groupID", gid}})["code"], 10007);
    // Nor is another account's signature: Dan's real ID with Eve's signature does not sign in.
    ChatClient forged(port());
    EXPECT_NE(forged.sign_in(kAppId, {dan.real(), eve.login["user_sig"], eve.token(), ""},
                             "test-forged")["code"],
              0);
}

}  // namespace
}  // namespace morvalen::testing
