#pragma once
// Member API steps that several test suites take the same way.

#include <cstdint>
#include <string>

namespace morvalen::testing {

// Asks for an e-mail code and returns its request ID (empty when refused; the refusal is reported
// as a test failure). `purpose` empty: asked as the login screen asks, with the address and
// language only, which makes a login code. Cancel and bind codes need the account's `token`.
std::string request_email_code(std::uint16_t port, const std::string& email,
                               const std::string& purpose = "", const std::string& token = "");

}  // namespace morvalen::testing
