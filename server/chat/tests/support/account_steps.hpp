#pragma once
// Member API steps of tests that need a whole account (an e-mail address bound, so that codes
// for a password reset or a cancellation can be sent), and its chat identity.

#include <nlohmann/json.hpp>
#include <string>

#include "support/chat_client.hpp"
#include "support/test_server.hpp"

namespace morvalen::testing {

struct Account {
    nlohmann::json login;  // the member API's answer: userid, user_sig, token
    std::string email;
    std::string password = "secret1";
    ChatUser chat() const {
        return {login["userid"], login["user_sig"], login["token"], login["morvalen_id"]};
    }
};

// POSTs to the member API and returns the answer's JSON.
nlohmann::json member_call(const TestServer& server, const std::string& path,
                           const nlohmann::json& body, const std::string& token = "");
// Registers `name` and binds "<name>@example.com"; failures are reported as test failures.
Account open_account(const TestServer& server, const std::string& name);
// Sends a code for `purpose` to the account's address; returns the request ID.
std::string send_account_code(const TestServer& server, const Account& a,
                              const std::string& purpose);
// Cancels the account with a code sent to its address; returns the member API's answer.
nlohmann::json cancel_account(const TestServer& server, const Account& a);

}  // namespace morvalen::testing
