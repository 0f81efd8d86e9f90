#include "support/member_calls.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"

namespace morvalen::testing {

std::string request_email_code(std::uint16_t port, const std::string& email,
                               const std::string& purpose, const std::string& token) {
    nlohmann::json body{{"email", email}, {"language", "zh"}};
    if (!purpose.empty())
        body["purpose"] = purpose;
    const auto answer = post_json(port, "/v1/api/send.sms.code", body, token).json();
    EXPECT_EQ(answer["success"], true) << answer.dump();
    return answer.value("request_id", "");
}

}  // namespace morvalen::testing
