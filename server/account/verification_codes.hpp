#pragma once
// E-mail verification codes: 6 digits, valid 10 minutes, a few attempts each, consumed on use.
// Only a keyed hash of a code is stored; the code itself goes into the mail and nowhere else.
// Sending is rate-limited per address and per client address (in memory: the limits only need to
// hold while the server runs).

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace morvalen::account {

// Sliding-window counter per key: at most `max_events` in `window`, and `min_gap` between two.
class RateLimiter {
  public:
    RateLimiter(std::size_t max_events, std::int64_t window_seconds, std::int64_t min_gap_seconds);
    // Records an event and returns true when it is within the limits; false (nothing recorded)
    // otherwise.
    bool allow(const std::string& key, std::int64_t now);
    // Seconds until `allow` could succeed for `key`; 0 when it would now.
    std::int64_t wait_seconds(const std::string& key, std::int64_t now);

  private:
    std::size_t max_events_;
    std::int64_t window_;
    std::int64_t min_gap_;
    std::mutex mutex_;
    std::map<std::string, std::deque<std::int64_t>, std::less<>> events_;
    std::int64_t last_sweep_ = 0;
};

// `other_use`: the code is genuine but was asked for another operation, or by another account's
// session; it stays usable for what it was asked for.
enum class CodeCheck { ok, wrong, expired, exhausted, other_use };

// What a code was asked for. A code only ever does that one thing: a login code cannot cancel an
// account. Codes for `cancel` and `bind` are asked by a signed-in session and name its account.
enum class CodePurpose { login, reset, cancel, bind };
std::string_view purpose_name(CodePurpose purpose);
std::optional<CodePurpose> purpose_from_name(std::string_view name);
// Whether a code for `purpose` must be asked by a session of the account it is used for.
bool purpose_needs_session(CodePurpose purpose);

class VerificationCodes {
  public:
    static constexpr std::int64_t kLifetimeSeconds = 600;
    static constexpr int kMaxAttempts = 5;

    explicit VerificationCodes(std::string key);

    struct Issued {
        std::string request_id;
        std::string code;
    };
    // Stores a new code for `email` inside the caller's transaction. `account_id`: the session's
    // account that asked for it, 0 when asked without one.
    Issued issue(store::Connection& c, std::string_view email, CodePurpose purpose,
                 std::int64_t account_id, std::int64_t now) const;

    // Checks `code` for (request_id, email) inside the caller's write transaction. `ok` deletes the
    // code (one use); `wrong` counts an attempt, and the last allowed wrong attempt deletes it. The
    // caller commits in every case, so attempts are counted even when it then answers an error.
    // The code must have been asked for `purpose`, and when `account_id` is not 0, by a session of
    // that account.
    CodeCheck check(store::Connection& c, std::string_view request_id, std::string_view email,
                    std::string_view code, CodePurpose purpose, std::int64_t account_id,
                    std::int64_t now) const;

    // Removes the code of `request_id`, e.g. when its mail could not be sent.
    void withdraw(store::Connection& c, std::string_view request_id) const;

  private:
    store::Blob digest(std::string_view request_id, std::string_view code) const;
    std::string key_;
};

}  // namespace morvalen::account
