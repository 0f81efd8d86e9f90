// Attacks on signing in and on the e-mail code flows, each as the attacker's steps against the real
// server: what is refused, and that the rightful owner still gets in and loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/member_calls.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

using nlohmann::json;

struct Member {
    json login;  // register or login answer: userid, token, account, morvalen_id
    std::string email;
};

class SignInAbuse : public ::testing::Test {
  public:  // the attack tables' steps call the helpers as the attacker would
    std::unique_ptr<TestServer> server;

    void start(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--code-send-interval", "0"});
        server = std::make_unique<TestServer>(std::move(args));
    }
    std::uint16_t port() const { return server->main_port(); }

    json call(const std::string& path, const json& body, const std::string& token = "") {
        return post_json(port(), path, body, token).json();
    }
    json login(const std::string& key, const std::string& identifier, const std::string& password,
               const std::string& token = "") {
        return call("/v1/member/password.login", {{key, identifier}, {"password", password}},
                    token);
    }
    std::string send_code(const std::string& email, const std::string& purpose = "",
                          const std::string& token = "") {
        return request_email_code(port(), email, purpose, token);
    }
    json with_code(const std::string& path, const std::string& email, const std::string& request_id,
                   json extra = json::object()) {
        extra["email"] = email;
        extra["code"] = server->latest_code(email);
        extra["request_id"] = request_id;
        return call(path, extra);
    }
    Member member(const std::string& name) {
        Member m;
        m.login = call("/v1/member/register", {{"account", name}, {"password", "secret1"}});
        EXPECT_EQ(m.login["success"], true) << m.login.dump();
        m.email = name + "@example.com";
        const auto request_id = send_code(m.email, "bind", m.login["token"]);
        const auto bound = call("/v1/member/email.bind",
                                {{"user_id", m.login["userid"]},
                                 {"email", m.email},
                                 {"code", server->latest_code(m.email)},
                                 {"request_id", request_id}},
                                m.login["token"]);
        EXPECT_EQ(bound["success"], true) << bound.dump();
        return m;
    }
    bool session_works(const json& login_answer) {
        return post_json(port(), "/v1/member/morvalen_id.info",
                         {{"user_id", login_answer["userid"]}}, login_answer["token"])
                   .status == 200;
    }
};

TEST_F(SignInAbuse, AResetOrSignOutEndsTheSessionsItShould) {
    start();
    struct Case {
        const char* name;
        // Ends sessions as the owner would, from the device `acting` (empty token: none).
        std::function<void(SignInAbuse&, const Member&, const json& acting)> act;
        bool acting_stays;
        bool others_stay;
    };
    const auto reset = [](SignInAbuse& t, const Member& m, const json& acting) {
        const auto request_id = t.send_code(m.email, "reset");
        const json body{{"email", m.email},
                        {"code", t.server->latest_code(m.email)},
                        {"request_id", request_id},
                        {"password", "reset12"}};
        const auto r = t.call("/v1/member/password.reset", body, acting.value("token", ""));
        EXPECT_EQ(r["success"], true) << r.dump();
    };
    const Case cases[] = {
        {"reset from a signed-in device", reset, true, false},
        {"reset from the login screen", reset, false, false},
        {"sign-out",
         [](SignInAbuse& t, const Member&, const json& acting) {
             EXPECT_EQ(t.call("/v1/member/logout", json::object(), acting["token"])["success"],
                       true);
         },
         false, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Member m = member("owner_" + std::to_string(++round));
        // A session the attacker got (another device, a stolen token).
        const auto other = login("account", m.login["account"], "secret1");
        const bool from_device = std::string_view(c.name) != "reset from the login screen";
        c.act(*this, m, from_device ? m.login : json::object());
        EXPECT_EQ(session_works(other), c.others_stay);
        if (from_device) {
            EXPECT_EQ(session_works(m.login), c.acting_stays);
        }
    }
    // The owner of the reset accounts signs in with the new password; the signed-out one with
    // the old.
    EXPECT_EQ(login("account", "owner_1", "reset12")["success"], true);
    EXPECT_EQ(login("account", "owner_2", "reset12")["success"], true);
    EXPECT_EQ(login("account", "owner_3", "secret1")["success"], true);
}

TEST_F(SignInAbuse, WrongPasswordsSlowTheAccountDownWithoutLockingItsOwnerOut) {
    start({"--login-free-failures", "3", "--login-delay-ms", "400", "--login-delay-max-ms", "800"});
    const Member victim = member("victim_01");
    const Member bystander = member("bystander_01");
    // The attacker spreads guesses over every identifier of the account.
    const std::pair<const char*, std::string> identifiers[] = {
        {"account", "victim_01"},
        {"account", victim.login["morvalen_id"]},
        {"email", victim.email},
        {"account", "VICTIM_01"},
    };
    for (const auto& [key, id] : identifiers)
        EXPECT_EQ(login(key, id, "guess!!")["message"], "账号或密码错误") << id;
    // The fourth failure of the account made it wait: even the right password is not checked
    // now, through whichever identifier.
    const auto waiting = login("email", victim.email, "secret1");
    EXPECT_EQ(waiting["success"], false);
    EXPECT_EQ(waiting["message"], "尝试次数过多，请1秒后再试");
    // Another account is not slowed down by it.
    EXPECT_EQ(login("account", "bystander_01", "secret1")["success"], true);
    // Once the wait is over the owner gets in (no quarter-hour lock-out).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json owner;
    do {
        owner = login("account", "victim_01", "secret1");
    } while (owner["success"] != true && owner["message"] == "尝试次数过多，请1秒后再试" &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(owner["success"], true) << owner.dump();
    // Success forgets the failures: the next wrong guess is free again.
    EXPECT_EQ(login("account", "victim_01", "guess!!")["message"], "账号或密码错误");
    EXPECT_EQ(login("account", "victim_01", "secret1")["success"], true);
}

TEST_F(SignInAbuse, PerAddressLimitsStopFloodsAndKeepWhatExists) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // The flood, from one address; returns the answer to the request past the limit.
        std::function<json(SignInAbuse&)> flood;
        std::string refusal;
    };
    const Case cases[] = {
        {"registrations",
         {"--registrations-per-address", "2"},
         [](SignInAbuse& t) {
             for (const char* name : {"flood_1", "flood_2"})
                 EXPECT_EQ(t.call("/v1/member/register",
                                  {{"account", name}, {"password", "secret1"}})["success"],
                           true);
             return t.call("/v1/member/register", {{"account", "flood_3"}, {"password", "x12345"}});
         },
         "注册过于频繁，请稍后再试"},
        {"successful logins",
         {"--registrations-per-address", "3", "--logins-per-address", "2"},
         [](SignInAbuse& t) {
             t.call("/v1/member/register", {{"account", "flood_1"}, {"password", "secret1"}});
             for (int i = 0; i < 2; ++i)
                 EXPECT_EQ(t.login("account", "flood_1", "secret1")["success"], true);
             return t.login("account", "flood_1", "secret1");
         },
         "登录过于频繁，请稍后再试"},
        {"failed logins over many accounts",
         {"--failed-logins-per-address", "3"},
         [](SignInAbuse& t) {
             t.call("/v1/member/register", {{"account", "flood_1"}, {"password", "secret1"}});
             for (const char* name : {"spray_a", "spray_b", "spray_c"})
                 EXPECT_EQ(t.login("account", name, "guess!!")["message"], "账号或密码错误");
             return t.login("account", "flood_1", "secret1");
         },
         "登录失败次数过多，请稍后再试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.args);
        const auto refused = c.flood(*this);
        EXPECT_EQ(refused["success"], false);
        EXPECT_EQ(refused["message"], c.refusal);
        EXPECT_FALSE(refused.contains("token"));
        // Nothing was made past the limit, and what was there stays.
        server->restart();  // the limits live in memory; the accounts in the store
        EXPECT_EQ(login("account", "flood_3", "x12345")["success"],
                  false);  // the limits live in memory; the accounts in the store
        EXPECT_EQ(login("account", "flood_1", "secret1")["success"], true);
    }
}

TEST_F(SignInAbuse, APasswordBurstIsAnsweredBusyInsteadOfQueueing) {
    // Slow hashes, one at a time, more workers than that: concurrent logins must overlap.
    start({"--password-ops", "8", "--password-memory-kib", "32768", "--password-queue", "1",
           "--worker-threads", "6", "--logins-per-address", "1000"});
    ASSERT_EQ(
        call("/v1/member/register", {{"account", "busy_01"}, {"password", "secret1"}})["success"],
        true);
    std::vector<HttpResult> answers(6);
    {
        std::vector<std::jthread> clients;
        for (auto& answer : answers) {
            clients.emplace_back([&answer, this] {
                answer = post_json(port(), "/v1/member/password.login",
                                   {{"account", "busy_01"}, {"password", "secret1"}});
            });
        }
    }
    int busy = 0;
    for (const auto& a : answers) {
        if (a.status == 503) {
            EXPECT_EQ(a.json()["message"], "服务器繁忙，请稍后再试");
            ++busy;
        } else {
            EXPECT_EQ(a.json()["success"], true) << a.body;
        }
    }
    EXPECT_GE(busy, 1);
    EXPECT_LT(busy, 6);  // the one being hashed still went through
    // The burst is over: the owner signs in.
    EXPECT_EQ(login("account", "busy_01", "secret1")["success"], true);
}

TEST_F(SignInAbuse, ACodeOnlyDoesWhatItWasAskedFor) {
    start({"--code-checks-per-address", "1000"});
    struct Case {
        const char* name;
        // Asks for a code as the attacker can; returns its request ID.
        std::function<std::string(SignInAbuse&, const Member& victim, const Member& attacker)> ask;
        std::string use;  // "cancel" or "reset"
    };
    const auto login_code = [](SignInAbuse& t, const Member& v, const Member&) {
        return t.send_code(v.email);
    };
    const Case cases[] = {
        {"a login code cancels", login_code, "cancel"},
        {"a login code resets the password", login_code, "reset"},
        {"a reset code cancels",
         [](SignInAbuse& t, const Member& v, const Member&) {
             return t.send_code(v.email, "reset");
         },
         "cancel"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const Member victim = member("victim_" + std::to_string(round));
        const Member attacker = member("mallory_" + std::to_string(round));
        const auto request_id = c.ask(*this, victim, attacker);
        json body{{"email", victim.email},
                  {"code", server->latest_code(victim.email)},
                  {"request_id", request_id}};
        if (c.use == "reset")
            body["password"] = "owned12";
        const auto r = post_json(
            port(), c.use == "cancel" ? "/v1/member/account.cancel" : "/v1/member/password.reset",
            body);
        EXPECT_EQ(r.status, 403u);
        EXPECT_EQ(r.json()["message"], "该验证码不能用于此操作，请重新获取");
        // The victim's account, password and session are as they were.
        EXPECT_EQ(login("email", victim.email, "secret1")["success"], true);
        EXPECT_TRUE(session_works(victim.login));
    }

    // A cancel code is asked by a session of the account that owns the address.
    const Member victim = member("victim_c");
    const Member attacker = member("mallory_c");
    EXPECT_EQ(post_json(port(), "/v1/api/send.sms.code",
                        {{"email", victim.email}, {"purpose", "cancel"}}, attacker.login["token"])
                  .status,
              403u);
    // A bind code names the session that asked for it: the attacker cannot bind the address with
    // the victim's code, nor with a login code; the victim's code stays good for the victim.
    const std::string fresh = "fresh@example.com";
    const auto bind_with = [&](const Member& who, const std::string& request_id) {
        return post_json(port(), "/v1/member/email.bind",
                         {{"user_id", who.login["userid"]},
                          {"email", fresh},
                          {"code", server->latest_code(fresh)},
                          {"request_id", request_id}},
                         who.login["token"]);
    };
    EXPECT_EQ(bind_with(attacker, send_code(fresh)).status, 403u);
    const auto victims_code = send_code(fresh, "bind", victim.login["token"]);
    EXPECT_EQ(bind_with(attacker, victims_code).status, 403u);
    EXPECT_EQ(bind_with(victim, victims_code).json()["success"], true);

    // A cancel or bind code needs the asker's own session.
    for (const char* purpose : {"cancel", "bind"}) {
        const auto r = post_json(port(), "/v1/api/send.sms.code",
                                 {{"email", "x@example.com"}, {"purpose", purpose}});
        EXPECT_EQ(r.status, 401u) << purpose;
    }
    EXPECT_EQ(post_json(port(), "/v1/api/send.sms.code",
                        {{"email", "x@example.com"}, {"purpose", "everything"}})
                  .status,
              400u);
    // The login screen's flow is unchanged: {email, language}, then the code signs in.
    const Member owner = member("owner_99");
    const auto request_id = send_code(owner.email);
    EXPECT_EQ(with_code("/v1/member/code.verify", owner.email, request_id)["userid"],
              owner.login["userid"]);
    // And the owner's own cancel code cancels.
    const auto cancel_id = send_code(owner.email, "cancel", owner.login["token"]);
    EXPECT_EQ(with_code("/v1/member/account.cancel", owner.email, cancel_id)["success"], true);
    EXPECT_EQ(login("account", "owner_99", "secret1")["success"], false);
}

TEST_F(SignInAbuse, CodeGuessesArePerAddressLimited) {
    start({"--code-checks-per-address", "3"});
    const Member victim = member("victim_01");  // its bind checked one code
    const auto request_id = send_code(victim.email);
    const auto code = server->latest_code(victim.email);
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            call("/v1/member/code.verify",
                 {{"email", victim.email}, {"code", wrong}, {"request_id", request_id}})["message"],
            "验证码错误");
    }
    // The address's three checks are used up: even the right code is not tried.
    const auto r = post_json(port(), "/v1/member/code.verify",
                             {{"email", victim.email}, {"code", code}, {"request_id", request_id}});
    EXPECT_EQ(r.json()["message"], "验证次数过多，请稍后再试");
    EXPECT_EQ(r.json()["success"], false);
    // The owner's password still works.
    EXPECT_EQ(login("email", victim.email, "secret1")["success"], true);
}

}  // namespace
}  // namespace morvalen::testing
