// A chat user signature someone else got hold of (a stolen or leaked copy) stops working once the
// account's owner changes the password, resets it, signs out or cancels the account: live
// connections end, and the copy neither signs in again nor uploads, while the owner's new
// credentials keep working and nothing of the other users is lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "account/account_module.hpp"
#include "store/store.hpp"
#include "support/account_steps.hpp"
#include "support/chat_client.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {
namespace {

constexpr std::int64_t kAppId = 1400123456;
constexpr int kBadSignature = 6206;  // PROTOCOL.md

class SignatureRevocation : public ::testing::Test {
  public:  // the attack tables' steps call the helpers as the attacker would
    TestServer server{{"--app-id", std::to_string(kAppId), "--code-send-interval", "0"}};
    std::uint16_t port() const { return server.main_port(); }

    json member(const std::string& path, const json& body, const std::string& token = "") {
        return member_call(server, path, body, token);
    }
    Account open_account(const std::string& name) {
        return morvalen::testing::open_account(server, name);
    }
    std::string send_code(const Account& a, const std::string& purpose) {
        return send_account_code(server, a, purpose);
    }

    json sign_in(const ChatUser& user, ChatClient& client) { return client.sign_in(kAppId, user); }

    // Gives the account its shadow identity the way the account service does it in-process: the
    // server is stopped so this test can open its store, and started again afterwards.
    std::string give_shadow_identity(const Account& a) {
        server.stop();
        std::string shadow;
        {
            auto store = store::open_store(server.database_url());
            account::AccountService accounts;
            accounts.open(server.data_dir(), *store);
            const auto found = accounts.find_by_chat_user_id(a.login["userid"].get<std::string>());
            if (!found)
                throw std::runtime_error("the account is missing from the store");
            shadow = accounts.ensure_shadow_identity(found->account.id);
        }
        server.start();
        return shadow;
    }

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
             const auto r = cancel_account(t.server, a);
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
        ASSERT_EQ(sign_in({stolen.user_id, login["user_sig"], "", ""}, rightful)["code"], 0);
        rightful.ok("message.send",
                    text_to("after-0000" + std::to_string(round), peer_user.user_id));
        EXPECT_EQ(peer.take_event("message")["data"]["message"]["ID"],
                  "after-0000" + std::to_string(round));
        EXPECT_EQ(upload({stolen.user_id, login["user_sig"], "", ""}), 200u);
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
    EXPECT_EQ(sign_in({owner.login["userid"], r["user_sig"], "", ""}, reconnected)["code"], 0);
}

TEST_F(SignatureRevocation, AShadowIdentitysSignatureIsRevokedWithTheAccountsGeneration) {
    Account owner = open_account("shadowed");
    const auto shadow_id = give_shadow_identity(owner);
    ASSERT_TRUE(shadow_id.starts_with("vs_")) << shadow_id;
    const auto login = member("/v1/member/password.login",
                              {{"account", owner.login["account"]}, {"password", owner.password}});
    ASSERT_EQ(login["success"], true) << login.dump();
    ASSERT_TRUE(login.contains("shadow_user_sig")) << login.dump();
    const ChatUser stolen{shadow_id, login["shadow_user_sig"], {}, {}};
    ChatClient attacker(port());
    ASSERT_EQ(sign_in(stolen, attacker)["code"], 0);
    ASSERT_EQ(upload(stolen), 200u);

    const auto changed =
        member("/v1/member/password.change",
               {{"old_password", owner.password}, {"new_password", "changed1"}}, login["token"]);
    ASSERT_EQ(changed["success"], true) << changed.dump();
    EXPECT_EQ(attacker.take_event("kicked")["data"]["reason"], "credentialsChanged");
    attacker.wait_closed();
    ChatClient again(port());
    EXPECT_EQ(sign_in(stolen, again)["code"], kBadSignature);
    EXPECT_EQ(upload(stolen), 401u);

    // The changing device's fresh shadow signature works.
    ASSERT_TRUE(changed.contains("shadow_user_sig")) << changed.dump();
    ChatClient rightful(port());
    EXPECT_EQ(sign_in({shadow_id, changed["shadow_user_sig"], {}, {}}, rightful)["code"], 0);
}

// A sign-in that races a sign-out: the login frame goes out and the signature is revoked at once,
// so the revocation often lands between the server's signature check and the connection joining
// its hub. Whatever the order, the connection must not stay signed in with the revoked signature:
// either the sign-in is refused, or it is kicked afterwards.
TEST_F(SignatureRevocation, ASignInRacingARevocationNeverOutlivesIt) {
    Account owner = open_account("racer");
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const auto login = member("/v1/member/password.login", {{"account", owner.login["account"]},
                                                                {"password", owner.password}});
        ASSERT_EQ(login["success"], true) << login.dump();
        const ChatUser held{login["userid"], login["user_sig"], {}, {}};
        ChatClient racer(port());
        const std::int64_t id = 1000 + round;
        racer.send_raw(json{{"id", id},
                            {"op", "login"},
                            {"data",
                             {{"appID", kAppId},
                              {"userID", held.user_id},
                              {"userSig", held.user_sig},
                              {"platform", "race"}}}}
                           .dump());
        const auto out = member("/v1/member/logout", json::object(), login["token"]);
        ASSERT_EQ(out["success"], true) << out.dump();
        const auto answer = racer.wait_answer(id);
        if (answer["code"] == 0) {
            EXPECT_EQ(racer.take_event("kicked")["data"]["reason"], "credentialsChanged");
            racer.wait_closed();
        } else {
            EXPECT_EQ(answer["code"], kBadSignature);
        }
    }
    // The owner still signs in and chats.
    const auto login = member("/v1/member/password.login",
                              {{"account", owner.login["account"]}, {"password", owner.password}});
    ChatClient rightful(port());
    EXPECT_EQ(sign_in({login["userid"], login["user_sig"], {}, {}}, rightful)["code"], 0);
}

}  // namespace
}  // namespace morvalen::testing
