#pragma once
// A running morvalen-server with helpers to register users and sign them in over the chat
// protocol: the common start of tests that play a sender and an attacker side by side.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/chat_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {

inline constexpr std::int64_t kTestAppId = 1400123456;

class SignedInServer : public ::testing::Test {
  public:
    explicit SignedInServer(std::vector<std::string> extra = {})
        : server(with_app_id(std::move(extra))) {}

    TestServer server;
    std::uint16_t port() const { return server.main_port(); }

    ChatUser user(const std::string& account) { return register_chat_user(port(), account); }
    std::unique_ptr<ChatClient> signed_in(const ChatUser& u, const std::string& platform = "test") {
        auto c = std::make_unique<ChatClient>(port());
        const auto answer = c->sign_in(kTestAppId, u, platform);
        if (answer.value("code", -1) != 0)
            throw std::runtime_error("login failed: " + answer.dump());
        return c;
    }

  private:
    static std::vector<std::string> with_app_id(std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--app-id", std::to_string(kTestAppId)});
        return extra;
    }
};

}  // namespace morvalen::testing
