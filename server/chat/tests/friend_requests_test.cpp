// Friend requests across both services, spoken to the real morvalen-server as the interface speaks
// them: the member API authorises a request (by morvalen ID or through a shared group) and the
// chat service takes a cold application only with that authorisation. Codes are those of
// server/chat/PROTOCOL.md, texts those of the member API.
#include <gtest/gtest.h>

#include <string>

#include "store/store.hpp"
#include "support/chat_client.hpp"
#include "support/http_client.hpp"
#include "support/member_calls.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

constexpr std::int64_t kAppId = 1400123456;
constexpr int kFriendForbidden = 38005;
constexpr int kFriendPending = 30539;

class FriendRequests : public ::testing::Test {
  protected:
    TestServer server{{"--app-id", std::to_string(kAppId), "--code-send-interval", "0"}};
    std::uint16_t port() const { return server.main_port(); }

    ChatUser user(const std::string& account) { return register_chat_user(port(), account); }
    std::unique_ptr<ChatClient> signed_in(const ChatUser& u, const std::string& platform = "test") {
        return signed_in_client(port(), kAppId, u, platform);
    }

    HttpResult member(const std::string& path, const json& body, const std::string& token) {
        return post_json(port(), path, body, token);
    }
    json search(const ChatUser& who, const std::string& morvalen_id) {
        return member("/v1/member/friend.search",
                      {{"user_id", who.user_id}, {"morvalen_id", morvalen_id}}, who.token)
            .json();
    }
    HttpResult request_by_id(const ChatUser& from, const std::string& morvalen_id) {
        return member(
            "/v1/member/friend.request",
            {{"user_id", from.user_id}, {"target_morvalen_id", morvalen_id}, {"wording", "hi"}},
            from.token);
    }
    HttpResult group_call(const std::string& path, const ChatUser& from,
                          const std::string& group_id, const std::string& target) {
        json body{{"user_id", from.user_id}, {"group_id", group_id}, {"target_user_id", target}};
        if (path.ends_with("request.from_group"))
            body["wording"] = "我是群聊成员";
        return member(path, body, from.token);
    }
    json incoming(const ChatUser& who) {
        return member("/v1/member/friend.list", {{"user_id", who.user_id}}, who.token)
            .json()["requests"];
    }
    // A friend.add as the interface sends it: {code, message} of a refusal, else of the result.
    static json add(ChatClient& c, const std::string& to) {
        const auto answer = c.request("friend.add", {{"to", to},
                                                     {"source", "AddSource_Morvalen"},
                                                     {"wording", "hi"},
                                                     {"remark", ""},
                                                     {"type", "both"}});
        if (answer["code"] != 0)
            return {{"code", answer["code"]}, {"message", answer["message"]}};
        return {{"code", answer["data"]["code"]}, {"message", answer["data"]["message"]}};
    }
    static std::string relation(ChatClient& c, const std::string& other) {
        return c.ok("friend.check", {{"userIDList", {other}},
                                     {"type", "both"}})["successUserIDList"][0]["relation"];
    }
    // Runs SQL on the server's database beside the running server (as days passing would, or to
    // look at what a cancellation left).
    template <class F>
    auto with_database(F&& work) {
        auto db = store::open_store(server.database_url(), 1);
        return db->write(std::forward<F>(work));
    }
};

TEST_F(FriendRequests, SearchHonoursPrivacyShadowsAndChangedIds) {
    const auto amy = user("amy_f1");
    const auto bob = user("bob_f1");
    auto b = signed_in(bob);
    b->ok("user.update", {{"nick", "Bobby"}});

    const auto found = search(amy, bob.morvalen_id);
    ASSERT_EQ(found["success"], true) << found.dump();
    EXPECT_EQ(found["profile"], (json{{"morvalen_id", bob.morvalen_id},
                                      {"user_id", bob.user_id},
                                      {"nickname", "Bobby"},
                                      {"has_pending", false}}));

    struct Case {
        const char* what;
        std::string morvalen_id;
    };
    const Case nobody[] = {
        {"an unknown ID", "no_such_id"},
        {"a chat user ID", bob.user_id},
        {"a shadow ID", "vs_0123456789abcdef"},
        {"the caller's own ID", amy.morvalen_id},
    };
    for (const auto& k : nobody)
        EXPECT_TRUE(search(amy, k.morvalen_id)["profile"].is_null()) << k.what;

    // A request by an ID that finds nobody is refused, each with its reason.
    EXPECT_EQ(request_by_id(amy, "no_such_id").json()["message"], "未找到该Morvalen号对应的用户");
    EXPECT_EQ(request_by_id(amy, bob.user_id).status, 404u);
    EXPECT_EQ(request_by_id(amy, amy.morvalen_id).json()["message"], "不能添加自己为好友");

    // Bob hides: he is found by nobody and cannot be asked by his ID.
    const auto hidden =
        member("/v1/member/privacy.morvalen",
               {{"user_id", bob.user_id}, {"searchable_by_morvalen_id", false}}, bob.token);
    ASSERT_EQ(hidden.json()["success"], true);
    EXPECT_TRUE(search(amy, bob.morvalen_id)["profile"].is_null());
    const auto refused = request_by_id(amy, bob.morvalen_id);
    EXPECT_EQ(refused.status, 404u);
    EXPECT_EQ(refused.json()["message"], "未找到该Morvalen号对应的用户");
    member("/v1/member/privacy.morvalen",
           {{"user_id", bob.user_id}, {"searchable_by_morvalen_id", true}}, bob.token);

    // A changed ID: the old one finds nobody, the new one finds Bob.
    const auto changed =
        member("/v1/member/morvalen_id.change",
               {{"user_id", bob.user_id}, {"new_morvalen_id", "bobby_new"}}, bob.token);
    ASSERT_EQ(changed.json()["success"], true) << changed.body;
    EXPECT_TRUE(search(amy, bob.morvalen_id)["profile"].is_null());
    EXPECT_EQ(request_by_id(amy, bob.morvalen_id).status, 404u);
    EXPECT_EQ(search(amy, "BOBBY_NEW")["profile"]["user_id"], bob.user_id);
}

TEST_F(FriendRequests, ChatTakesOnlyAuthorisedColdApplications) {
    const auto amy = user("amy_f2");
    const auto bob = user("bob_f2");
    const auto cat = user("cat_f2");
    auto a = signed_in(amy);
    auto b = signed_in(bob);
    auto c = signed_in(cat);

    authorise_friend_request(port(), amy, cat);  // for someone else
    authorise_friend_request(port(), bob, amy);  // the other way round
    struct Case {
        const char* what;
        std::string to;
    };
    const Case refused[] = {
        {"a guessed chat user ID", bob.user_id},
        {"a shadow ID", "vs_0123456789abcdef"},
        {"the caller", amy.user_id},
    };
    for (const auto& k : refused)
        EXPECT_EQ(add(*a, k.to)["code"], kFriendForbidden) << k.what;
    EXPECT_EQ(add(*a, bob.user_id)["message"], "This user cannot be added as a friend.");

    // Authorised by morvalen ID: the application waits for Bob, and both services show it.
    const auto granted = request_by_id(amy, bob.morvalen_id).json();
    EXPECT_EQ(granted["data"]["target_user_id"], bob.user_id);
    EXPECT_EQ(search(amy, bob.morvalen_id)["profile"]["has_pending"], false);  // not sent yet
    EXPECT_EQ(a->ok("friend.add", {{"to", bob.user_id}, {"wording", "hi"}})["code"],
              kFriendPending);
    EXPECT_EQ(search(amy, bob.morvalen_id)["profile"]["has_pending"], true);
    const auto list = incoming(bob);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["user_id"], amy.user_id);
    EXPECT_EQ(list[0]["morvalen_id"], amy.morvalen_id);
    EXPECT_EQ(list[0]["wording"], "hi");
    EXPECT_GT(list[0]["time"].get<std::int64_t>(), 0);
    EXPECT_EQ(incoming(amy), json::array());  // Bob's authorisation to Amy was never sent

    // Bob refuses on chat and tells the account service: a new attempt needs a new authorisation.
    b->ok("friend.refuse", {{"userID", amy.user_id}});
    EXPECT_EQ(member("/v1/member/friend.reject",
                     {{"user_id", bob.user_id}, {"from_user_id", amy.user_id}}, bob.token)
                  .json()["success"],
              true);
    EXPECT_EQ(add(*a, bob.user_id)["code"], kFriendForbidden);
    EXPECT_EQ(incoming(bob), json::array());
    EXPECT_EQ(search(amy, bob.morvalen_id)["profile"]["has_pending"], false);

    // An authorisation that lapsed is no longer good.
    with_database([](store::Connection& db) {
        db.execute("UPDATE friend_authorisations SET expires_at = 0");
    });
    EXPECT_EQ(add(*a, cat.user_id)["code"], kFriendForbidden);

    // An answer needs no authorisation: Cat asks Amy, Amy's own add makes them friends at once.
    authorise_friend_request(port(), cat, amy);
    EXPECT_EQ(add(*c, amy.user_id)["code"], kFriendPending);
    EXPECT_EQ(add(*a, cat.user_id)["code"], 0);
    EXPECT_EQ(relation(*a, cat.user_id), "both_way");
    // Friends now: the authorisation is answered, so after deleting both ways a new add needs one.
    a->ok("friend.delete", {{"userIDList", {cat.user_id}}, {"type", "both"}});
    EXPECT_EQ(add(*c, amy.user_id)["code"], kFriendForbidden);
}

TEST_F(FriendRequests, TheGroupPathIsOnlyForCoMembers) {
    const auto amy = user("amy_f3");
    const auto bob = user("bob_f3");
    const auto cat = user("cat_f3");
    auto a = signed_in(amy);
    auto c = signed_in(cat);
    const auto gid =
        a->ok("group.create", {{"name", "team"},
                               {"type", "Work"},
                               {"memberList", {{{"userID", bob.user_id}}}}})["group"]["groupID"]
            .get<std::string>();
    const auto other_gid =
        c->ok("group.create", {{"name", "elsewhere"}, {"type", "Work"}})["group"]["groupID"]
            .get<std::string>();

    struct Case {
        const char* what;
        std::string group_id, target;
        bool allowed;
        const char* message;
    };
    const char* const kNotInGroup = "你们不在同一个群聊中，无法通过该群添加好友";
    const Case cases[] = {
        {"a co-member", gid, bob.user_id, true, "可以添加好友"},
        {"someone outside the group", gid, cat.user_id, false, kNotInGroup},
        {"a group the caller is not in", other_gid, cat.user_id, false, kNotInGroup},
        {"an unknown group", "no_such_group", bob.user_id, false, kNotInGroup},
        {"a shadow ID", gid, "vs_0123456789abcdef", false, kNotInGroup},
        {"the caller", gid, amy.user_id, false, "不能添加自己为好友"},
    };
    for (const auto& k : cases) {
        const auto check =
            group_call("/v1/member/friend.check.from_group", amy, k.group_id, k.target).json();
        EXPECT_EQ(check["success"], true) << k.what;
        EXPECT_EQ(check["allowed"], k.allowed) << k.what;
        EXPECT_EQ(check["message"], k.message) << k.what;
        const auto request =
            group_call("/v1/member/friend.request.from_group", amy, k.group_id, k.target);
        EXPECT_EQ(request.json()["success"], k.allowed) << k.what;
        if (!k.allowed) {
            EXPECT_EQ(request.status, 403u) << k.what;
            EXPECT_EQ(request.json()["message"], k.message) << k.what;
        }
    }
    // Only the co-member was authorised.
    EXPECT_EQ(add(*a, cat.user_id)["code"], kFriendForbidden);
    EXPECT_EQ(add(*a, bob.user_id)["code"], kFriendPending);
    EXPECT_EQ(incoming(bob)[0]["group_id"], gid);

    // Bob leaves: the group no longer joins them.
    auto b = signed_in(bob);
    b->ok("group.quit", {{"groupID", gid}});
    EXPECT_EQ(
        group_call("/v1/member/friend.check.from_group", amy, gid, bob.user_id).json()["allowed"],
        false);
}

TEST_F(FriendRequests, AcceptingOnTheMembersBehalfAndEventsToEveryConnection) {
    const auto amy = user("amy_f4");
    const auto bob = user("bob_f4");
    auto a_desktop = signed_in(amy, "desktop");
    auto a_web = signed_in(amy, "web");
    auto b = signed_in(bob);

    authorise_friend_request(port(), amy, bob);
    EXPECT_EQ(add(*a_desktop, bob.user_id)["code"], kFriendPending);
    for (auto* client : {a_desktop.get(), a_web.get(), b.get()})
        client->take_event("friendApplicationChanged");

    // The member API accepts for Bob; both of Amy's connections and Bob's hear of it.
    const auto accepted =
        member("/v1/member/friend.accept",
               {{"user_id", bob.user_id}, {"from_user_id", amy.user_id}}, bob.token);
    ASSERT_EQ(accepted.json()["success"], true) << accepted.body;
    for (auto* client : {a_desktop.get(), a_web.get(), b.get()}) {
        client->take_event("friendApplicationChanged");
        client->take_event("friendChanged");
    }
    EXPECT_EQ(relation(*a_web, bob.user_id), "both_way");
    EXPECT_EQ(incoming(bob), json::array());
    // Nothing is left to accept, and the notification of an answered request is harmless.
    const auto again = member("/v1/member/friend.accept",
                              {{"user_id", bob.user_id}, {"from_user_id", amy.user_id}}, bob.token);
    EXPECT_EQ(again.status, 404u);
    EXPECT_EQ(again.json()["message"], "没有来自该用户的好友申请");
    EXPECT_EQ(member("/v1/member/friend.accept_notify",
                     {{"user_id", bob.user_id}, {"to_user_id", amy.user_id}}, bob.token)
                  .json()["success"],
              true);

    // Deleting both ways reaches every connection of both too.
    b->ok("friend.delete", {{"userIDList", {amy.user_id}}, {"type", "both"}});
    for (auto* client : {a_desktop.get(), a_web.get(), b.get()})
        client->take_event("friendChanged");
    EXPECT_EQ(relation(*a_desktop, bob.user_id), "none");
}

TEST_F(FriendRequests, ACancelledAccountTakesItsAuthorisationsAlong) {
    const auto amy = user("amy_f5");
    const auto bob = user("bob_f5");
    authorise_friend_request(port(), amy, bob);
    authorise_friend_request(port(), bob, amy);
    const auto count = [&] {
        return with_database([](store::Connection& db) {
            return db.query_one("SELECT COUNT(*) FROM friend_authorisations")->integer(0);
        });
    };
    ASSERT_EQ(count(), 2);

    const std::string email = "amy_f5@example.com";
    const auto bind_id = request_email_code(port(), email, "bind", amy.token);
    ASSERT_EQ(member("/v1/member/email.bind",
                     {{"user_id", amy.user_id},
                      {"email", email},
                      {"code", server.latest_code(email)},
                      {"request_id", bind_id}},
                     amy.token)
                  .json()["success"],
              true);
    const auto cancel_id = request_email_code(port(), email, "cancel", amy.token);
    const auto cancelled = member(
        "/v1/member/account.cancel",
        {{"email", email}, {"code", server.latest_code(email)}, {"request_id", cancel_id}}, "");
    ASSERT_EQ(cancelled.json()["success"], true) << cancelled.body;
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(incoming(bob), json::array());
}

}  // namespace
}  // namespace morvalen::testing
