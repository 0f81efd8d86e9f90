/*
 * Turns repeated failures for a key into a time before which that key has to wait. Callers ask
 * wait_ms first, then report the outcome through failed or succeeded; one mutex guards the state
 * these share.
 */
#include "account/login_throttle.hpp"

#include <algorithm>

namespace morvalen::account {

namespace {
constexpr auto kForgetAfter = std::chrono::hours(1);
constexpr auto kSweepEvery = std::chrono::minutes(10);
}  // namespace

// With the default delays, failures 1 to 3 cost nothing, the 4th gives 1000 ms, the 9th 32000, and
// the 10th doubles to 64000 and is cut to 60000.
std::int64_t LoginThrottle::delay_ms(int failures) const {
    const int past_free = failures - delays_.free_failures;
    if (past_free <= 0)
        return 0;
    std::int64_t delay = delays_.base_ms;
    for (int i = 1; i < past_free && delay < delays_.max_ms; ++i)
        delay *= 2;
    return std::min(delay, delays_.max_ms);
}

std::int64_t LoginThrottle::wait_ms(const std::string& key, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.not_before <= now)
        return 0;
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.not_before - now).count();
}

void LoginThrottle::failed(const std::string& key, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (now - last_sweep_ > kSweepEvery) {
        std::erase_if(entries_,
                      [&](const auto& e) { return now - e.second.last_failure > kForgetAfter; });
        last_sweep_ = now;
    }
    auto& entry = entries_[key];
    // Sweeps are more than ten minutes apart, so a stale entry may still be here and has to
    // restart its count.
    if (entry.failures > 0 && now - entry.last_failure > kForgetAfter)
        entry.failures = 0;
    ++entry.failures;
    entry.last_failure = now;
    entry.not_before = now + std::chrono::milliseconds(delay_ms(entry.failures));
}

void LoginThrottle::succeeded(const std::string& key) {
    const std::lock_guard lock(mutex_);
    entries_.erase(key);
}

}  // namespace morvalen::account
