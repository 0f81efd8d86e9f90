// The member API of the real server, spoken over HTTP as the interface speaks it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/http_client.hpp"
#include "support/member_calls.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

using nlohmann::json;

// Registers users on a real server and follows their accounts through login, e-mail codes, changes
// and removal. The framework builds a new fixture for each test, so each begins with its own
// server and several can reuse a name such as ivan_01. The usual path starts with register_user,
// whose answer carries the userid and token that later calls pass on. Steps proved by e-mail first
// ask for a code, then read it from the server's outbox and send it back with the request id.
// call() keeps only the JSON body, so tests that care about the HTTP status use post_json
// directly.
class MemberApi : public ::testing::Test {
  protected:
    // Without a pause between mails a test can ask for a second code for the same address at once,
    // as binding followed by a code login does. The default pause is tested on a separate server
    // in VerificationCodesAreLimited.
    TestServer server{{"--code-send-interval", "0"}};
    std::uint16_t port() const { return server.main_port(); }

    // Leaving the token out makes a signed-out call. The HTTP status is lost here, so a refusal
    // shows only as success being false.
    json call(const std::string& path, const json& body, const std::string& token = "") {
        return post_json(port(), path, body, token).json();
    }
    // The check is an EXPECT because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failed registration the test therefore runs on with an
    // answer that lacks the user's fields.
    json register_user(const std::string& account, const std::string& password = "secret1") {
        auto r = call("/v1/member/register", {{"account", account}, {"password", password}});
        EXPECT_EQ(r["success"], true) << r.dump();
        return r;
    }
    // Returns only the request id. The code itself has to be read with latest_code after this
    // call, and both must be sent back together.
    std::string send_code(const std::string& email, const std::string& purpose = "",
                          const std::string& token = "") {
        return request_email_code(port(), email, purpose, token);
    }
    // Needs a signed-in user: the same token asks for the code and binds the address. A failing
    // ASSERT leaves only this helper, not the test that called it.
    void bind_email(const json& user, const std::string& email) {
        const auto request_id = send_code(email, "bind", user["token"]);
        const auto r = call("/v1/member/email.bind",
                            {{"user_id", user["userid"]},
                             {"email", email},
                             {"code", server.latest_code(email)},
                             {"request_id", request_id}},
                            user["token"]);
        ASSERT_EQ(r["success"], true) << r.dump();
    }
    // The key chooses the field that names the user. "account" takes an account name or a Morvalen
    // ID, "email" a bound address; the server refuses a request that carries both.
    json login(const std::string& key, const std::string& identifier, const std::string& password) {
        return call("/v1/member/password.login", {{key, identifier}, {"password", password}});
    }
};

TEST_F(MemberApi, RegisterAndLogInByAccountMorvalenIdAndEmailCode) {
    const auto user = register_user("alice_01");
    // The e-mail must be a string as well, although no address is bound yet: the interface gets
    // text here and never null.
    for (const char* field : {"userid", "user_sig", "token", "morvalen_id", "email", "account"})
        EXPECT_TRUE(user[field].is_string()) << field;
    EXPECT_EQ(user["account"], "alice_01");
    EXPECT_EQ(user["searchable_by_morvalen_id"], true);
    EXPECT_EQ(user["morvalen_id_changes_remaining"], 3);
    EXPECT_EQ(user["morvalen_id_changes_used"], 0);
    EXPECT_EQ(user["max_morvalen_id_changes_per_month"], 3);
    // 5,184,000 seconds are 60 days of 86,400 seconds.
    EXPECT_EQ(user["sig_expire_seconds"], 5184000);
    EXPECT_EQ(user["single_im_identity"], true);
    EXPECT_EQ(user["vip_groups"], json::array());
    EXPECT_EQ(user["owned_group_members"], json::array());
    EXPECT_EQ(user["friend_custom_key"], "VShadow");
    // The key must be absent altogether; contains() would also be true for a null value.
    EXPECT_FALSE(user.contains("shadow_user_id"));
    EXPECT_NE(user["morvalen_id"], user["userid"]);
    // At six bits a character 256 bits need 43 characters, since 42 of them carry only 252.
    EXPECT_GE(user["token"].get<std::string>().size(), 43u);  // 256 random bits

    const auto by_account = login("account", "ALICE_01", "secret1");  // names ignore case
    EXPECT_EQ(by_account["success"], true);
    EXPECT_EQ(by_account["userid"], user["userid"]);
    // A login opens a session of its own instead of handing out the token of the earlier one.
    EXPECT_NE(by_account["token"], user["token"]);
    const auto by_morvalen_id = login("account", user["morvalen_id"], "secret1");
    EXPECT_EQ(by_morvalen_id["userid"], user["userid"]);

    bind_email(user, "alice@example.com");
    // The address works as a login name only because it was bound just before; the password is
    // still the one from registration.
    const auto by_email = login("email", "alice@example.com", "secret1");
    EXPECT_EQ(by_email["userid"], user["userid"]);
    EXPECT_EQ(by_email["email"], "alice@example.com");

    // No purpose and no token: this is the code of someone who is signed out and wants to get in.
    const auto request_id = send_code("alice@example.com");
    const auto mail = server.outbox().back();
    EXPECT_EQ(mail["to"], "alice@example.com");
    EXPECT_FALSE(mail["subject"].get<std::string>().empty());
    const auto by_code =
        call("/v1/member/code.verify", {{"email", "alice@example.com"},
                                        {"code", server.latest_code("alice@example.com")},
                                        {"request_id", request_id}});
    EXPECT_EQ(by_code["success"], true) << by_code.dump();
    EXPECT_EQ(by_code["userid"], user["userid"]);
    // Codes are good for one use.
    const auto again =
        call("/v1/member/code.verify", {{"email", "alice@example.com"},
                                        {"code", server.latest_code("alice@example.com")},
                                        {"request_id", request_id}});
    // The three values are exactly those that succeeded a moment ago, so only their earlier use
    // can be the reason for the refusal.
    EXPECT_EQ(again["success"], false);

    // The log is read at the end, when password, token and code have all passed through the
    // server, so a line written by any of these steps would be caught.
    const auto log = server.log();
    EXPECT_EQ(log.find("secret1"), std::string::npos);
    EXPECT_EQ(log.find(user["token"].get<std::string>()), std::string::npos);
    EXPECT_EQ(log.find(server.latest_code("alice@example.com")), std::string::npos);
}

TEST_F(MemberApi, WrongCredentialsAndBadRegistrationsAreRefusedWithAReason) {
    // The wrong password and the taken name both need an existing account; the other cases do not
    // depend on it.
    register_user("bob_01");
    struct Case {
        const char* name;
        std::string path;
        json body;
        std::string message;
    };
    // A wrong password, an unknown account and an unknown address share one message, so the answer
    // does not tell which names exist. The name cases sit just outside the bounds, with 3 and 21
    // characters against 4 to 20, and the password has 5 where 6 are needed. BOB_01 collides with
    // bob_01 because case is ignored, and a leading blank is refused, not trimmed away.
    const Case cases[] = {
        {"wrong password",
         "/v1/member/password.login",
         {{"account", "bob_01"}, {"password", "nope!!"}},
         "账号或密码错误"},
        {"unknown account",
         "/v1/member/password.login",
         {{"account", "nobody"}, {"password", "secret1"}},
         "账号或密码错误"},
        {"unknown e-mail",
         "/v1/member/password.login",
         {{"email", "x@y.cn"}, {"password", "secret1"}},
         "账号或密码错误"},
        {"taken name",
         "/v1/member/register",
         {{"account", "BOB_01"}, {"password", "secret1"}},
         "该账号已被注册"},
        {"digit first",
         "/v1/member/register",
         {{"account", "1bob"}, {"password", "secret1"}},
         "账号需4-20位，字母开头，仅字母/数字/下划线"},
        {"too short",
         "/v1/member/register",
         {{"account", "bob"}, {"password", "secret1"}},
         "账号需4-20位，字母开头，仅字母/数字/下划线"},
        {"too long",
         "/v1/member/register",
         {{"account", std::string(21, 'b')}, {"password", "secret1"}},
         "账号需4-20位，字母开头，仅字母/数字/下划线"},
        {"blanks",
         "/v1/member/register",
         {{"account", " carol1"}, {"password", "secret1"}},
         "账号需4-20位，字母开头，仅字母/数字/下划线"},
        {"short password",
         "/v1/member/register",
         {{"account", "carol1"}, {"password", "12345"}},
         "密码至少6位"},
    };
    for (const auto& c : cases) {
        const auto r = post_json(port(), c.path, c.body);
        // The login screen reads the envelope only after a 2xx status, so refusals answer 200.
        EXPECT_EQ(r.status, 200u) << c.name;
        EXPECT_EQ(r.json()["success"], false) << c.name;
        EXPECT_EQ(r.json()["message"], c.message) << c.name;
    }
    // A six-character password of Chinese characters is six characters, not eighteen bytes short.
    register_user("dave_01", "密码密码密码");
}

TEST_F(MemberApi, MorvalenIdChangesUntilTheMonthlyQuotaIsSpent) {
    const auto user = register_user("erin_01");
    // This second account exists so that its name is occupied when Erin asks for it as an ID.
    register_user("frank_01");
    // Returns the whole response, because the refusals here differ in status as well as in
    // message.
    const auto change = [&](const std::string& id) {
        return post_json(port(), "/v1/member/morvalen_id.change",
                         {{"user_id", user["userid"]}, {"new_morvalen_id", id}}, user["token"]);
    };
    struct Refusal {
        std::string id;
        unsigned status;
        std::string message;
    };
    // Lengths 3 and 33 lie just outside the allowed 4 to 32. Account names and user ids count as
    // taken too, since a login accepts names and IDs in the same field. Asking for one's own
    // current ID is a 400 and not a conflict. These attempts come before the successful ones on
    // purpose: the three changes below still go through, so a refusal costs nothing from the
    // quota.
    for (const auto& r :
         {Refusal{"abc", 400, "Morvalen号需4-32位字母、数字或下划线"},
          Refusal{"with space", 400, "Morvalen号需4-32位字母、数字或下划线"},
          Refusal{std::string(33, 'a'), 400, "Morvalen号需4-32位字母、数字或下划线"},
          Refusal{"FRANK_01", 409, "该Morvalen号已被占用"},  // another account's name
          Refusal{user["userid"], 409, "该Morvalen号已被占用"},
          Refusal{user["morvalen_id"], 400, "新Morvalen号与当前Morvalen号相同"}}) {
        const auto answer = change(r.id);
        EXPECT_EQ(answer.status, r.status) << r.id;
        EXPECT_EQ(answer.json()["message"], r.message) << r.id;
    }
    // The counters move together: the first change leaves 2 with 1 used, the third leaves 0 with 3
    // used.
    for (int i = 1; i <= 3; ++i) {
        const auto answer = change("erin_id_" + std::to_string(i)).json();
        ASSERT_EQ(answer["success"], true) << answer.dump();
        EXPECT_EQ(answer["morvalen_id"], "erin_id_" + std::to_string(i));
        EXPECT_EQ(answer["data"]["changes_remaining_this_month"], 3 - i);
        EXPECT_EQ(answer["data"]["changes_used_this_month"], i);
        EXPECT_EQ(answer["data"]["max_changes_per_month"], 3);
    }
    // The ID itself is valid and free, so only the spent quota can cause this 429.
    const auto spent = change("erin_id_4");
    EXPECT_EQ(spent.status, 429u);
    EXPECT_EQ(spent.json()["message"], "本月修改次数已用完，请下月再试");

    const auto info =
        call("/v1/member/morvalen_id.info", {{"user_id", user["userid"]}}, user["token"]);
    // The whole object is compared, so the refused fourth change must have left both the ID and
    // the counters alone.
    EXPECT_EQ(info["data"], (json{{"morvalen_id", "erin_id_3"},
                                  {"searchable_by_morvalen_id", true},
                                  {"changes_remaining_this_month", 0},
                                  {"changes_used_this_month", 3},
                                  {"max_changes_per_month", 3}}));
    EXPECT_EQ(login("account", "erin_id_3", "secret1")["success"], true);
    // The ID given at registration stops working as a login name as soon as it is replaced.
    EXPECT_EQ(login("account", user["morvalen_id"], "secret1")["success"], false);
    // The old ID is free again.
    const auto other = login("account", "frank_01", "secret1");
    // Frank takes an ID that Erin held two changes ago. It succeeds only if replaced IDs are
    // released and each account has a quota of its own.
    EXPECT_EQ(call("/v1/member/morvalen_id.change",
                   {{"user_id", other["userid"]}, {"new_morvalen_id", "erin_id_1"}},
                   other["token"])["success"],
              true);
}

TEST_F(MemberApi, SignOutEndsOnlyTheSessionOfItsOwnToken) {
    const auto alice = register_user("ivan_01");
    const auto bob = register_user("jane_01");
    // Serves as a probe for a session: 200 while the token is valid, 401 once it has ended.
    const auto info = [&](const json& user) {
        return post_json(port(), "/v1/member/morvalen_id.info", {{"user_id", user["userid"]}},
                         user["token"])
            .status;
    };
    // Signing out without a session is an error and not a silent success, whether the token is
    // absent or unknown.
    EXPECT_EQ(post_json(port(), "/v1/member/logout", json::object()).status, 401u);
    EXPECT_EQ(post_json(port(), "/v1/member/logout", json::object(), "made-up-token").status, 401u);
    // Bob's sign-out ends Bob's session, never Alice's.
    EXPECT_EQ(call("/v1/member/logout", json::object(), bob["token"])["success"], true);
    EXPECT_EQ(info(bob), 401u);
    EXPECT_EQ(info(alice), 200u);
}

TEST_F(MemberApi, EveryCallNamingAUserNeedsThatUsersToken) {
    const auto alice = register_user("gina_01");
    const auto bob = register_user("hank_01");
    const std::string alice_id = alice["userid"];
    // The bodies all name Alice and are well formed, so that only the token can decide. Some could
    // not succeed anyway, such as the code 000000 or a group this test never creates; they must
    // still fail on the token and not reveal anything about the content.
    const json requests[] = {
        {{"path", "/v1/member/morvalen_id.info"}, {"body", {{"user_id", alice_id}}}},
        {{"path", "/v1/member/morvalen_id.change"},
         {"body", {{"user_id", alice_id}, {"new_morvalen_id", "stolen_id"}}}},
        {{"path", "/v1/member/privacy.morvalen"},
         {"body", {{"user_id", alice_id}, {"searchable_by_morvalen_id", false}}}},
        {{"path", "/v1/member/morvalen_id.resolve"},
         {"body", {{"user_id", alice_id}, {"target_user_id", bob["userid"]}}}},
        {{"path", "/v1/member/email.bind"},
         {"body",
          {{"user_id", alice_id},
           {"email", "hank@example.com"},
           {"code", "000000"},
           {"request_id", "x"}}}},
        {{"path", "/v1/member/friend.search"},
         {"body", {{"user_id", alice_id}, {"morvalen_id", bob["morvalen_id"]}}}},
        {{"path", "/v1/member/friend.request"},
         {"body",
          {{"user_id", alice_id}, {"target_morvalen_id", bob["morvalen_id"]}, {"wording", ""}}}},
        {{"path", "/v1/member/friend.check.from_group"},
         {"body", {{"user_id", alice_id}, {"group_id", "g1"}, {"target_user_id", bob["userid"]}}}},
        {{"path", "/v1/member/friend.request.from_group"},
         {"body",
          {{"user_id", alice_id},
           {"group_id", "g1"},
           {"target_user_id", bob["userid"]},
           {"wording", ""}}}},
        {{"path", "/v1/member/friend.accept"},
         {"body", {{"user_id", alice_id}, {"from_user_id", bob["userid"]}}}},
        {{"path", "/v1/member/friend.accept_notify"},
         {"body", {{"user_id", alice_id}, {"to_user_id", bob["userid"]}}}},
        {{"path", "/v1/member/friend.reject"},
         {"body", {{"user_id", alice_id}, {"from_user_id", bob["userid"]}}}},
        {{"path", "/v1/member/friend.list"}, {"body", {{"user_id", alice_id}}}},
    };
    for (const auto& r : requests) {
        const std::string path = r["path"];
        const auto with_bobs = post_json(port(), path, r["body"], bob["token"]);
        // 403 means a valid session of the wrong user, 401 no valid session at all; the two checks
        // below cover the absent and the invented token.
        EXPECT_EQ(with_bobs.status, 403u) << path;
        EXPECT_EQ(with_bobs.json()["success"], false) << path;
        EXPECT_EQ(post_json(port(), path, r["body"]).status, 401u) << path;
        EXPECT_EQ(post_json(port(), path, r["body"], "made-up-token").status, 401u) << path;
    }
    // This call has no user_id, because the token alone says whose password changes. There is no
    // wrong user to test, only a missing session.
    EXPECT_EQ(post_json(port(), "/v1/member/password.change",
                        {{"old_password", "secret1"}, {"new_password", "hacked1"}})
                  .status,
              401u);
    // Nothing changed for Alice.
    const auto info = call("/v1/member/morvalen_id.info", {{"user_id", alice_id}}, alice["token"]);
    // The table tried to set another ID and to switch off the search. Had either request been
    // carried out before it was refused, it would show in these two fields.
    EXPECT_EQ(info["data"]["morvalen_id"], alice["morvalen_id"]);
    EXPECT_EQ(info["data"]["searchable_by_morvalen_id"], true);
}

TEST_F(MemberApi, VerificationCodesAreLimited) {
    const auto user = register_user("ivan_01");
    const std::string email = "ivan@example.com";
    const auto request_id = send_code(email, "bind", user["token"]);
    {
        // The fixture's server has its pause set to 0, so the limit needs a second server with the
        // default settings.
        TestServer defaults;  // one mail a minute per address
        const json body{{"email", email}, {"language", "zh"}};
        EXPECT_EQ(post_json(defaults.main_port(), "/v1/api/send.sms.code", body).status, 200u);
        const auto second = post_json(defaults.main_port(), "/v1/api/send.sms.code", body);
        EXPECT_EQ(second.status, 429u);
        EXPECT_EQ(second.json()["message"], "发送过于频繁，请60秒后再试");
    }
    // The code comes from the fixture's server, which sent it before the second server was
    // started; the two keep separate outboxes.
    const auto code = server.latest_code(email);
    // The real code is random, so the wrong one is chosen to differ from it: 000000, or 111111
    // should the real code happen to be 000000.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    // The request id stays the same in every call, so all attempts count against one and the same
    // code.
    const auto bind = [&](const std::string& c, const std::string& address) {
        return call("/v1/member/email.bind",
                    {{"user_id", user["userid"]},
                     {"email", address},
                     {"code", c},
                     {"request_id", request_id}},
                    user["token"]);
    };
    // The right code sent for a different address does not use up an attempt. If it did, the
    // fourth wrong code below would already be the fifth failure and bring the other message.
    EXPECT_EQ(bind(code, "other@example.com")["message"],
              "验证码已失效，请重新获取");  // other address
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bind(wrong, email)["message"], "验证码错误");
    // The fifth wrong code is the one that ends it, with a message that asks for a new code.
    EXPECT_EQ(bind(wrong, email)["message"], "验证码错误次数过多，请重新获取");
    EXPECT_EQ(bind(code, email)["success"], false);  // burnt by the failed attempts
    // The address is checked before anything is sent.
    EXPECT_EQ(
        call("/v1/api/send.sms.code", {{"email", "not-an-address"}, {"language", "zh"}})["message"],
        "请输入有效的邮箱地址");
}

TEST_F(MemberApi, AnAddressBelongsToOneAccount) {
    const auto alice = register_user("jane_01");
    const auto bob = register_user("kurt_01");
    bind_email(alice, "shared@example.com");
    // A code can be requested for an address that already has an owner; the conflict is reported
    // only when someone tries to bind it.
    const auto request_id =
        call("/v1/api/send.sms.code", {{"email", "shared@example.com"}})["request_id"];
    // The code is correct and Bob is signed in, so ownership is all that stands in the way. The
    // capitals must not matter twice: the code was sent to the lower-case spelling, and Alice
    // bound that one.
    const auto r = post_json(port(), "/v1/member/email.bind",
                             {{"user_id", bob["userid"]},
                              {"email", "SHARED@example.com"},
                              {"code", server.latest_code("shared@example.com")},
                              {"request_id", request_id}},
                             bob["token"]);
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.json()["message"], "该邮箱已被其他账号绑定");
}

TEST_F(MemberApi, PasswordChangeAndResetByCode) {
    const auto user = register_user("lena_01");
    // A second session of the same user, opened before the change so that there is something for
    // it to end.
    const auto other_device = login("account", "lena_01", "secret1");
    const auto change = [&](const std::string& old_password, const std::string& token) {
        return call("/v1/member/password.change",
                    {{"old_password", old_password}, {"new_password", "changed1"}}, token);
    };
    // The failed attempt comes first and must change nothing, or the old password would not be
    // accepted in the next call.
    EXPECT_EQ(change("wrong!", user["token"])["message"], "旧密码错误");
    EXPECT_EQ(change("secret1", user["token"])["success"], true);
    EXPECT_EQ(login("account", "lena_01", "secret1")["success"], false);
    EXPECT_EQ(login("account", "lena_01", "changed1")["success"], true);
    // The changing session stays signed in; other devices must sign in again.
    EXPECT_EQ(call("/v1/member/morvalen_id.info", {{"user_id", user["userid"]}},
                   user["token"])["success"],
              true);
    // The password change ends the sessions other than the one that made it; this token was valid
    // until then.
    EXPECT_EQ(post_json(port(), "/v1/member/morvalen_id.info", {{"user_id", user["userid"]}},
                        other_device["token"])
                  .status,
              401u);

    // A reset finds the account by its e-mail address, so one has to be bound first. The token
    // from registration still works for that after the password change.
    bind_email(user, "lena@example.com");
    // Asked without a token, as by a user who has forgotten the password and cannot sign in.
    const auto request_id = send_code("lena@example.com", "reset");
    const auto reset =
        call("/v1/member/password.reset", {{"email", "lena@example.com"},
                                           {"code", server.latest_code("lena@example.com")},
                                           {"request_id", request_id},
                                           {"password", "reset12"}});
    EXPECT_EQ(reset["success"], true) << reset.dump();
    // The login uses the address and the new password, so the reset must have reached the account
    // that owns the address.
    EXPECT_EQ(login("email", "lena@example.com", "reset12")["success"], true);
}

TEST_F(MemberApi, CancellationRemovesTheAccount) {
    const auto user = register_user("mona_01");
    bind_email(user, "mona@example.com");
    // The code is requested with the user's token, but the cancellation itself carries none:
    // address, code and request id are enough to name and prove the account.
    const auto request_id = send_code("mona@example.com", "cancel", user["token"]);
    const auto r =
        call("/v1/member/account.cancel", {{"email", "mona@example.com"},
                                           {"code", server.latest_code("mona@example.com")},
                                           {"request_id", request_id}});
    // The rest of the test makes sense only for a removed account, so a failure stops here.
    ASSERT_EQ(r["success"], true) << r.dump();
    // The account has to be gone by each way in: its name, its Morvalen ID and the session that
    // was open when it was cancelled.
    EXPECT_EQ(login("account", "mona_01", "secret1")["success"], false);
    EXPECT_EQ(login("account", user["morvalen_id"], "secret1")["success"], false);
    EXPECT_EQ(post_json(port(), "/v1/member/morvalen_id.info", {{"user_id", user["userid"]}},
                        user["token"])
                  .status,
              401u);
    // Name and address are free again.
    const auto again = register_user("mona_01");
    // Binding would answer with a conflict if the address still belonged to the removed account,
    // just as registering would refuse a name still in use.
    bind_email(again, "mona@example.com");
}

TEST_F(MemberApi, DataSurvivesARestart) {
    const auto user = register_user("nora_01");
    // One change of each kind is made before the restart: a new ID, which also uses up one of
    // three changes, and the search switched off.
    ASSERT_EQ(call("/v1/member/morvalen_id.change",
                   {{"user_id", user["userid"]}, {"new_morvalen_id", "nora_id"}},
                   user["token"])["success"],
              true);
    ASSERT_EQ(call("/v1/member/privacy.morvalen",
                   {{"user_id", user["userid"]}, {"searchable_by_morvalen_id", false}},
                   user["token"])["message"],
              "已关闭");
    // Exit status 0 means an orderly stop. The start that follows uses the same server object and
    // thus the same data folder.
    EXPECT_EQ(server.stop(), 0);
    server.start();
    // The token was issued before the restart, so this call also shows that sessions are kept and
    // not only accounts.
    const auto info =
        call("/v1/member/morvalen_id.info", {{"user_id", user["userid"]}}, user["token"]);
    EXPECT_EQ(info["data"]["morvalen_id"], "nora_id");
    EXPECT_EQ(info["data"]["searchable_by_morvalen_id"], false);
    // One of three changes was used before the stop; a counter held only in memory would be back
    // at 3.
    EXPECT_EQ(info["data"]["changes_remaining_this_month"], 2);
    const auto again = login("account", "nora_id", "secret1");
    EXPECT_EQ(again["userid"], user["userid"]);
    // The signature names the credential generation, which the restart kept.
    EXPECT_EQ(again["user_sig"].get<std::string>().substr(0, 5), "v2.1.");
}

TEST_F(MemberApi, ResolvesAnotherUsersMorvalenId) {
    const auto alice = register_user("olga_01");
    const auto bob = register_user("paul_01");
    // Alice asks in her own name, with her own token, about somebody else: user_id is the caller
    // and target_user_id the person looked up.
    const auto r =
        call("/v1/member/morvalen_id.resolve",
             {{"user_id", alice["userid"]}, {"target_user_id", bob["userid"]}}, alice["token"]);
    EXPECT_EQ(r["morvalen_id"], bob["morvalen_id"]);
    const auto unknown = call(
        "/v1/member/morvalen_id.resolve",
        {{"user_id", alice["userid"]}, {"target_user_id", "vs_0123456789abcdef"}}, alice["token"]);
    // An unknown user is not an error here: the call succeeds with an empty ID, and a caller has
    // to check for that.
    EXPECT_EQ(unknown["success"], true);
    EXPECT_EQ(unknown["morvalen_id"], "");
}

TEST_F(MemberApi, DocumentsComeFromTheDataFolderOrTheBuiltInText) {
    // The built-in texts must be read before the replacement files are written below, because a
    // file in the data folder takes precedence.
    const auto builtin = get(port(), "/v1/public/user.agreement").json();
    EXPECT_EQ(builtin["success"], true);
    EXPECT_EQ(builtin["data"]["title"], "用户协议");
    EXPECT_FALSE(builtin["data"]["content"].get<std::string>().empty());
    EXPECT_TRUE(builtin["data"]["content"].get<std::string>().starts_with(
        "<h2>Morvalen 用户协议</h2><p>欢迎使用 Morvalen。"));
    // The documents can be fetched with POST as well as GET, and without a token.
    const auto builtin_privacy = post_json(port(), "/v1/public/privacy.policy", {}).json();
    EXPECT_EQ(builtin_privacy["data"]["title"], "隐私政策");
    EXPECT_TRUE(builtin_privacy["data"]["content"].get<std::string>().ends_with(
        "<p>注销账号后，我们会删除您的账号及相关数据。</p>"));
    // The folder is created while the server is running. The following requests must already show
    // its content, so the documents cannot be loaded once at the start.
    std::filesystem::create_directories(server.data_dir() / "documents");
    std::ofstream(server.data_dir() / "documents" / "privacy-policy.html")
        << "<!-- title: 隐私政策（2026版） -->\n<p>我们的承诺</p>";
    const auto custom = get(port(), "/v1/public/privacy.policy").json();
    EXPECT_EQ(custom["data"]["title"], "隐私政策（2026版）");
    // The title comment is cut out of the content, but the line break behind it stays, which is
    // why the text begins with one.
    EXPECT_EQ(custom["data"]["content"], "\n<p>我们的承诺</p>");
    // Without a title line a replacement keeps the shipped title.
    std::ofstream(server.data_dir() / "documents" / "user-agreement.html") << "<p>新协议</p>";
    const auto untitled = get(port(), "/v1/public/user.agreement").json();
    EXPECT_EQ(untitled["data"]["title"], "用户协议");
    EXPECT_EQ(untitled["data"]["content"], "<p>新协议</p>");
    EXPECT_EQ(get(port(), "/v1/public/site.info").json()["data"]["app_id"], 17416656);
}

TEST_F(MemberApi, MalformedRequestsAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        std::string content_type;
        std::string body;
        unsigned status;
    };
    // Input of the wrong shape gets a 400, unlike a short password or a taken name, which is a
    // refusal inside a 200. Nothing is converted or ignored: a number is no text, and one unknown
    // field rejects the whole request. The last two cases get 415 for their content type, even
    // where the body is valid JSON; browsers can send those two types to other sites without a
    // preflight. All bodies that name an account use quinn1, which the check at the end relies on.
    const Case cases[] = {
        {"not JSON", "application/json", "{\"account\":", 400},
        {"an array", "application/json", R"(["account","password"])", 400},
        {"a string", "application/json", R"("hello")", 400},
        {"unknown field", "application/json",
         R"({"account":"quinn1","password":"secret1","admin":true})", 400},
        {"number for text", "application/json", R"({"account":"quinn1","password":123456})", 400},
        {"object for text", "application/json", R"({"account":{"$ne":""},"password":"secret1"})",
         400},
        {"missing password", "application/json", R"({"account":"quinn1"})", 400},
        {"huge field", "application/json",
         R"({"account":"quinn1","password":")" + std::string(5000, 'p') + "\"}", 400},
        {"invalid UTF-8", "application/json",
         "{\"account\":\"quinn1\",\"password\":\"\xff\xfe\xfd\xfc\xfb\xfa\"}", 400},
        {"form encoded", "application/x-www-form-urlencoded", "account=quinn1&password=secret1",
         415},
        {"text/plain", "text/plain", R"({"account":"quinn1","password":"secret1"})", 415},
    };
    for (const auto& c : cases) {
        const auto r = http_request(
            port(), {"POST", "/v1/member/register", {{"Content-Type", c.content_type}}, c.body});
        EXPECT_EQ(r.status, c.status) << c.name;
        // Even these refusals carry the usual envelope, so the interface can show a message
        // whatever the status.
        EXPECT_EQ(r.json()["success"], false) << c.name;
        EXPECT_TRUE(r.json()["message"].is_string()) << c.name;
    }
    // Either field alone would be a valid way to name the user. With both the request is
    // ambiguous, and it is refused instead of one being preferred.
    EXPECT_EQ(post_json(port(), "/v1/member/password.login",
                        {{"account", "quinn1"}, {"email", "q@x.cn"}, {"password", "secret1"}})
                  .status,
              400u);
    // No token is sent, yet the answer is 400 and not 401: the types in the body are checked
    // before the session. The text "yes" is not taken for true.
    EXPECT_EQ(post_json(port(), "/v1/member/privacy.morvalen",
                        {{"user_id", "x"}, {"searchable_by_morvalen_id", "yes"}})
                  .status,
              400u);
    // Several cases above carry this very name and password, so a login would succeed if one of
    // them had created the account despite its error status.
    EXPECT_EQ(login("account", "quinn1", "secret1")["success"], false);  // nothing was created
    EXPECT_EQ(get(port(), "/health").status, 200u);
}

}  // namespace
}  // namespace morvalen::testing
