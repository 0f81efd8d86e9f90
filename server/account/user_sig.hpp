#pragma once
// User signatures: the credential a client presents to the chat service for one chat user ID.
//
// Format: "v2.<credential generation>.<expiry unix seconds>.<base64url HMAC-SHA256>", the MAC taken
// with the server's secret over "<app id>\n<user id>\n<generation>\n<expiry>". `verify` checks the
// MAC and the expiry and hands back the generation; whether that generation is still the account's
// current one is the account store's answer (AccountService::verify_user_sig), so that a password
// change, a reset, a sign-out or a cancellation revokes every signature issued before it.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::account {

// `revoked`: genuine and unexpired, but issued before the account's credentials last changed, or
// for an account that no longer exists.
enum class SigCheck { ok, expired, bad, revoked };

struct SigVerdict {
    SigCheck check = SigCheck::bad;
    std::int64_t generation = 0;  // meaningful when `check` is ok
};

struct IssuedSig {
    std::string sig;
    std::int64_t expires_at = 0;  // unix seconds
};

class UserSigner {
  public:
    // `secret`: at least 32 random bytes (see secrets.hpp).
    UserSigner(std::string secret, std::int64_t app_id, std::int64_t lifetime_seconds);

    // `generation`: the account's credential generation (AccountInfo::credential_generation).
    IssuedSig issue(std::string_view user_id, std::int64_t generation = 1) const;
    IssuedSig issue_at(std::string_view user_id, std::int64_t generation, std::int64_t now) const;

    // Constant-time MAC comparison. A signature for another app ID or user ID is `bad`; a genuine
    // one past its expiry is `expired`.
    SigVerdict verify(std::int64_t app_id, std::string_view user_id, std::string_view sig) const;
    SigVerdict verify_at(std::int64_t app_id, std::string_view user_id, std::string_view sig,
                         std::int64_t now) const;

    std::int64_t app_id() const { return app_id_; }
    std::int64_t lifetime_seconds() const { return lifetime_; }

  private:
    std::string mac(std::int64_t app_id, std::string_view user_id, std::int64_t generation,
                    std::int64_t expiry) const;

    std::string secret_;
    std::int64_t app_id_;
    std::int64_t lifetime_;
};

}  // namespace morvalen::account
