#pragma once
// User signatures: the credential a client presents to the chat service for one chat user ID.
//
// Format: "v1.<expiry unix seconds>.<base64url HMAC-SHA256>", the MAC taken with the server's
// secret over "<app id>\n<user id>\n<expiry>". The chat service verifies it with `verify`; nothing
// is stored per signature, so verification needs no database access.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::account {

enum class SigCheck { ok, expired, bad };

struct IssuedSig {
    std::string sig;
    std::int64_t expires_at = 0;  // unix seconds
};

class UserSigner {
  public:
    // `secret`: at least 32 random bytes (see secrets.hpp).
    UserSigner(std::string secret, std::int64_t app_id, std::int64_t lifetime_seconds);

    IssuedSig issue(std::string_view user_id) const;
    IssuedSig issue_at(std::string_view user_id, std::int64_t now) const;

    // Constant-time MAC comparison. A signature for another app ID or user ID is `bad`; a genuine
    // one past its expiry is `expired`.
    SigCheck verify(std::int64_t app_id, std::string_view user_id, std::string_view sig) const;
    SigCheck verify_at(std::int64_t app_id, std::string_view user_id, std::string_view sig,
                       std::int64_t now) const;

    std::int64_t app_id() const { return app_id_; }
    std::int64_t lifetime_seconds() const { return lifetime_; }

  private:
    std::string mac(std::int64_t app_id, std::string_view user_id, std::int64_t expiry) const;

    std::string secret_;
    std::int64_t app_id_;
    std::int64_t lifetime_;
};

}  // namespace morvalen::account
