#pragma once
// Slows password guessing per account instead of locking the owner out: after a few free
// failures, every further failure makes the account wait longer (doubling, capped) before the
// next try is even checked. Nobody is kept out for longer than the cap, and the owner's correct
// password works as soon as the wait is over. Waits are answered, never slept: no worker thread
// is held. Counts are forgotten an hour after an account's last failure (in memory: they only
// need to hold while the server runs).
//
// Thread-safety: every method may be called from any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace morvalen::account {

struct LoginDelays {
    int free_failures = 3;
    std::int64_t base_ms = 1000;   // the wait after the first failure past the free ones
    std::int64_t max_ms = 60'000;  // no wait is longer
};

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LoginThrottle(LoginDelays delays) : delays_(delays) {}

    // Milliseconds until `key` may try again; 0 when it may now.
    std::int64_t wait_ms(const std::string& key, Clock::time_point now);
    void failed(const std::string& key, Clock::time_point now);
    void succeeded(const std::string& key);

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point last_failure;
        Clock::time_point not_before;
    };
    std::int64_t delay_ms(int failures) const;

    LoginDelays delays_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    Clock::time_point last_sweep_;
};

}  // namespace morvalen::account
