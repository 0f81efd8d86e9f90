#include "support/account_steps.hpp"

#include <gtest/gtest.h>

#include "support/http_client.hpp"

namespace morvalen::testing {

nlohmann::json member_call(const TestServer& server, const std::string& path,
                           const nlohmann::json& body, const std::string& token) {
    return post_json(server.main_port(), path, body, token).json();
}

Account open_account(const TestServer& server, const std::string& name) {
    Account a;
    a.login =
        member_call(server, "/v1/member/register", {{"account", name}, {"password", a.password}});
    EXPECT_EQ(a.login["success"], true) << a.login.dump();
    a.email = name + "@example.com";
    const auto request_id = send_account_code(server, a, "bind");
    const auto bound = member_call(server, "/v1/member/email.bind",
                                   {{"user_id", a.login["userid"]},
                                    {"email", a.email},
                                    {"code", server.latest_code(a.email)},
                                    {"request_id", request_id}},
                                   a.login["token"]);
    EXPECT_EQ(bound["success"], true) << bound.dump();
    return a;
}

std::string send_account_code(const TestServer& server, const Account& a,
                              const std::string& purpose) {
    const auto r = member_call(server, "/v1/api/send.sms.code",
                               {{"email", a.email}, {"purpose", purpose}}, a.login["token"]);
    EXPECT_EQ(r["success"], true) << r.dump();
    return r.value("request_id", "");
}

nlohmann::json cancel_account(const TestServer& server, const Account& a) {
    const auto request_id = send_account_code(server, a, "cancel");
    return member_call(
        server, "/v1/member/account.cancel",
        {{"email", a.email}, {"code", server.latest_code(a.email)}, {"request_id", request_id}});
}

}  // namespace morvalen::testing
