// A chat user signature someone else got hold of (a stolen or leaked copy) stops working once the
// account's owner changes the password, resets it, signs out or cancels the account: live
// connections end, and the copy neither signs in again nor uploads, while the owner's new
// credentials keep working and nothing of the other users is lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/chat_client.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

constexpr std::int64_t kAppId = 1400123456;
constexpr int kBadSignature = 6206;  // PROTOCOL.md

struct Account {
    json login;  // the member API's answer: userid, user_sig, token
    std::string email;
    std::string password = "secret1";
    ChatUser chat() const {
        return {login["userid"], login["user_sig"], login["token"], login["morvalen_id"]};
    }
};

class SignatureRevocation : public ::testing::Test {
  public:  // the attack tables' steps call the helpers as the attacker would
    TestServer server{{"--app-id", std::to_string(kAppId), "--code-send-interval", "0"}};
    std::uint16_t port() const { return server.main_port(); }

    json member(const std::string& path, const json& body, const std::string& token = "") {
        return post_json(port(), path, body, token).json();
    }

    Account open_account(const std::string& name) {
        Account a;
        a.login = member("/v1/member/register", {{"account", name}, {"password", a.password}});
        EXPECT_EQ(a.login["success"], true) << a.login.dump();
        a.email = name + "@example.com";
        const auto request_id = send_code(a, "bind");
        const auto bound = member("/v1/member/email.bind",
                                  {{"user_id", a.login["userid"]},
                                   {"email", a.email},
                                   {"code", server.latest_code(a.email)},
                                   {"request_id", request_id}},
                                  a.login["token"]);
        EXPECT_EQ(bound["success"], true) << bound.dump();
        return a;
    }

    std::string send_code(const Account& a, const std::string& purpose) {
        const auto r = member("/v1/api/send.sms.code", {{"email", a.email}, {"purpose", purpose}},
                              a.login["token"]);
        EXPECT_EQ(r["success"], true) << r.dump();
        return r.value("request_id", "");
    }

    json sign_in(const ChatUser& user, ChatClient& client) { return client.sign_in(kAppId, user); }

    unsigned upload(const ChatUser& user) {
        return http_request(port(), {"POST",
                                     "/chat/media",
                                     {{"Content-Type", "text/plain"},
                                      {"X-Chat-App-Id", std::to_string(kAppId)},
                                      {"X-Chat-User-Id", user.user_id},
                                      {"X-Chat-User-Sig", user.user_sig},
                                      {"X-File-Name", "note.txt"}},
                                     "a note"})
            .status;
    }
};

json text_to(const std::string& id, const std::string& to) {
    return {{"message",
             {{"ID", id},
              {"conversationType", "C2C"},
              {"to", to},
              {"type", "text"},
              {"payload", {{"text", "hello"}}}}}};
}

TEST_F(SignatureRevocation, ARevokedSignatureEndsItsConnectionsAndNeverSignsInAgain) {
    struct Case {
        const char* name;
        // What the owner does; returns the owner's new password ("" when the account is gone).
        std::function<std::string(SignatureRevocation&, Account&)> revoke;
        std::string kick_reason;
    };
    const Case cases[] = {
        {"password changed",
         [](SignatureRevocation& t, Account& a) {
             const auto r = t.member("/v1/member/password.change",
                                     {{"old_password", a.password}, {"new_password", "changed1"}},
                                     a.login["token"]);
             EXPECT_EQ(r["success"], true) << r.dump();
             return std::string("changed1");
         },
         "credentialsChanged"},
        {"password reset by e-mail code",
         [](SignatureRevocation& t, Account& a) {
             const auto request_id = t.send_code(a, "reset");
             const auto r =
                 t.member("/v1/member/password.reset", {{"email", a.email},
                                                        {"code", t.server.latest_code(a.email)},
                                                        {"request_id", request_id},
                                                        {"password", "reset12"}});
             EXPECT_EQ(r["success"], true) << r.dump();
             return std::string("reset12");
         },
         "credentialsChanged"},
        {"signed out",
         [](SignatureRevocation& t, Account& a) {
             const auto r = t.member("/v1/member/logout", json::object(), a.login["token"]);
             EXPECT_EQ(r["success"], true) << r.dump();
             return a.password;
         },
         "credentialsChanged"},
        {"account cancelled",
         [](SignatureRevocation& t, Account& a) {
             const auto request_id = t.send_code(a, "cancel");
             const auto r =
                 t.member("/v1/member/account.cancel", {{"email", a.email},
                                                        {"code", t.server.latest_code(a.email)},
                                                        {"request_id", request_id}});
             EXPECT_EQ(r["success"], true) << r.dump();
             return std::string();
         },
         "accountCancelled"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        Account owner = open_account("owner" + std::to_string(round));
        const ChatUser peer_user = register_chat_user(port(), "peer_" + std::to_string(round));
        ChatClient peer(port());
        ASSERT_EQ(sign_in(peer_user, peer)["code"], 0);

        // The attacker holds a copy of the signature and is signed in with it.
        const ChatUser stolen = owner.chat();
        ChatClient attacker(port());
        ASSERT_EQ(sign_in(stolen, attacker)["code"], 0);
        attacker.ok("message.send",
                    text_to("before-000" + std::to_string(round), peer_user.user_id));
        peer.take_event("message");
        ASSERT_EQ(upload(stolen), 200u);

        const std::string new_password = c.revoke(*this, owner);

        EXPECT_EQ(attacker.take_event("kicked")["data"]["reason"], c.kick_reason);
        attacker.wait_closed();
        ChatClient again(port());
        EXPECT_EQ(sign_in(stolen, again)["code"], kBadSignature);
        EXPECT_EQ(upload(stolen), 401u);

        // The other user lost nothing and still works.
        const auto history =
            peer.ok("message.history", {{"conversationID", "C2C" + stolen.user_id}});
        EXPECT_EQ(history["messageList"].size(), 1u);
        if (new_password.empty()) {
            // The refused sign-in did not bring the cancelled user back.
            const auto profiles = peer.ok("user.profiles", {{"userIDList", {stolen.user_id}}});
            EXPECT_TRUE(profiles["profileList"].empty()) << profiles.dump();
            const auto login =
                member("/v1/member/password.login",
                       {{"account", owner.login["account"]}, {"password", owner.password}});
            EXPECT_EQ(login["success"], false);
            continue;
        }
        // The owner signs in with the current password and chats with the fresh signature.
        const auto login = member("/v1/member/password.login", {{"account", owner.login["account"]},
                                                                {"password", new_password}});
        ASSERT_EQ(login["success"], true) << login.dump();
        EXPECT_NE(login["user_sig"], stolen.user_sig);
        ChatClient rightful(port());
        ASSERT_EQ(sign_in({stolen.user_id, login["user_sig"]}, rightful)["code"], 0);
        rightful.ok("message.send",
                    text_to("after-0000" + std::to_string(round), peer_user.user_id));
        EXPECT_EQ(peer.take_event("message")["data"]["message"]["ID"],
                  "after-0000" + std::to_string(round));
        EXPECT_EQ(upload({stolen.user_id, login["user_sig"]}), 200u);
    }
}

TEST_F(SignatureRevocation, APasswordChangeHandsTheChangingDeviceAWorkingSignature) {
    Account owner = open_account("changer");
    ChatClient device(port());
    ASSERT_EQ(sign_in(owner.chat(), device)["code"], 0);
    const auto r = member("/v1/member/password.change",
                          {{"old_password", owner.password}, {"new_password", "changed1"}},
                          owner.login["token"]);
    ASSERT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(device.take_event("kicked")["data"]["reason"], "credentialsChanged");
    ChatClient reconnected(port());
    EXPECT_EQ(sign_in({owner.login["userid"], r["user_sig"]}, reconnected)["code"], 0);
}

}  // namespace
}  // namespace morvalen::testing
