#pragma once
// The account service's working state, shared by the Directory implementation and the member API
// handlers. Everything here is safe to use from several worker threads at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/account_repository.hpp"
#include "account/chat_groups.hpp"
#include "account/directory.hpp"
#include "account/login_throttle.hpp"
#include "account/passwords.hpp"
#include "account/user_sig.hpp"
#include "account/verification_codes.hpp"
#include "mail/mailer.hpp"
#include "store/store.hpp"

namespace morvalen::account {

struct AccountSettings {
    std::int64_t app_id = 17416656;
    std::int64_t sig_lifetime_seconds = 5184000;  // 60 days
    int morvalen_id_changes_per_month = 3;
    int group_no_changes_per_month = 3;
    int session_idle_days = 180;
    // How long a friend request the account service authorised stays good for the chat service.
    int friend_authorisation_days = 7;
    int code_send_interval_seconds = 60;  // per address
    int sessions_per_account = 20;
    // argon2id at t=3, m=12 MiB (an OWASP-recommended pair): about 42 ms of CPU per hash here.
    unsigned long long password_ops = 3;
    std::size_t password_memory_kib = 12 * 1024;
    unsigned password_threads = 1;
    // Hashes running or waiting at once; past it a sign-in is answered "busy". 0: one less than
    // the server's worker threads (at least 1), so that a burst of sign-ins never takes every
    // worker from chat.
    std::size_t password_queue = 0;
    // Per client address (a generous number: many people share one NAT).
    int registrations_per_address_hour = 20;
    int logins_per_address_10min = 200;
    int failed_logins_per_address_15min = 500;
    int code_checks_per_address_15min = 100;
    LoginDelays login_delays;
    mail::SmtpSettings smtp;  // url empty: the development outbox
    std::string site_name = "Morvalen";
    // Private groups made through the member API are VIP groups (members act as their shadows).
    bool vip_private_groups = true;
};

struct MorvalenQuota {
    std::int64_t used = 0;
    std::int64_t remaining = 0;
    std::int64_t max = 0;
};

std::int64_t unix_now();
// "YYYY-MM" of `now` in the server's local time zone (the quota's calendar month).
std::string month_of(std::int64_t now);

class AccountRuntime {
  public:
    AccountRuntime(const AccountSettings& settings, const std::filesystem::path& data_dir,
                   store::Store& store);

    const AccountSettings& settings;
    const std::filesystem::path data_dir;
    store::Store& store;
    const UserSigner signer;
    const PasswordHasher passwords;
    const VerificationCodes codes;
    std::unique_ptr<mail::Mailer> mailer;
    RateLimiter sends_per_address;
    RateLimiter sends_per_client{30, 3600, 0};
    LoginThrottle failed_logins_per_account;
    RateLimiter failed_logins_per_client;
    RateLimiter logins_per_client;
    RateLimiter registrations_per_client;
    RateLimiter code_checks_per_client;
    std::vector<LoginDecorator> login_decorators;
    std::vector<DeletionHook> deletion_hooks;
    std::vector<RevocationHook> revocation_hooks;
    std::vector<ShadowHook> shadow_hooks;
    // Set by the chat module at start-up; null when the server runs without chat.
    ChatFacts* chat = nullptr;
    // The chat service's groups; null until the chat module has started (tests without chat).
    ChatGroups* chat_groups = nullptr;

    // Inside the caller's write transaction: raises the account's credential generation, so that
    // every user signature issued before stops working; returns the account as it is now.
    // Call `announce_revocation` with it once the transaction has committed.
    AccountInfo revoke_credentials(store::Connection& c, std::int64_t account_id) const;
    // Ends the live chat connections that hold the revoked signatures.
    void announce_revocation(const AccountInfo& account) const;
    // "user_sig" (and "shadow_user_sig" when the account has a shadow identity) for `account`'s
    // current credential generation, added to `answer`.
    void add_signatures(const AccountInfo& account, nlohmann::json& answer) const;

    // A new random session token for `account_id`, stored hashed; returns the token.
    std::string create_session(store::Connection& c, std::int64_t account_id,
                               std::int64_t now) const;
    // The account of a session token, or nothing when the token is unknown or idle too long.
    std::optional<AccountInfo> account_for_token(std::string_view token) const;
    static store::Blob token_hash(std::string_view token);

    MorvalenQuota quota(store::Connection& c, std::int64_t account_id, std::int64_t now) const;

    // The answer to a successful login or registration: every field the session record is built
    // from (chat credentials, token, morvalen ID and quota, shadow identity, VIP data from hooks).
    nlohmann::json login_answer(const AccountInfo& account, const std::string& token,
                                const MorvalenQuota& quota) const;

    // New unique chat user ID / shadow ID / morvalen ID, checked against the store.
    std::string new_user_id(store::Connection& c) const;
    std::string new_shadow_user_id(store::Connection& c) const;
    // Inside the caller's write transaction: the account's shadow ID, issued now (and announced to
    // the shadow hooks in the same transaction) when it has none. Throws for an unknown account.
    std::string issue_shadow(store::Connection& c, std::int64_t account_id) const;
    std::string new_morvalen_id(store::Connection& c) const;
};

}  // namespace morvalen::account
