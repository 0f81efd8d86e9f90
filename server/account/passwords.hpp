#pragma once
// Password hashing: argon2id (libsodium), encoded with its parameters so they can be raised later
// without invalidating stored hashes.
//
// Hashing runs on threads of its own, never more than a fixed number of hashes in flight: a burst
// of sign-ins would otherwise fill the shared worker pool with 40 ms jobs and every chat request
// would wait behind them. A hash past the limit is refused (HashingBusy), so the caller answers
// "busy" instead of queueing. A short burst (a few people signing up at once) is let through: one
// caller at a time may wait for a slot while the hashing has been busy for less than half a
// second; a longer run means a flood, and then every hash past the limit is refused at once. The
// calling worker still waits for its own hash; the limit is what keeps the other workers free.
//
// Thread-safety: every method may be called from any thread.

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvalen::account {

struct PasswordCost {
    unsigned long long ops = 3;
    std::size_t memory = 12 * 1024 * 1024;  // bytes
};

struct HashingLimits {
    unsigned threads = 1;
    std::size_t max_in_flight = 1;  // hashes running or waiting for a hashing thread
};

// Too many hashes in flight; nothing was computed.
class HashingBusy : public std::runtime_error {
  public:
    HashingBusy() : std::runtime_error("password hashing is at its limit") {}
};

class PasswordHasher {
  public:
    explicit PasswordHasher(PasswordCost cost = {}, HashingLimits limits = {});
    ~PasswordHasher();
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    // Throw HashingBusy past the limit; `hash` throws std::runtime_error when out of memory.
    std::string hash(std::string_view password) const;
    bool verify(std::string_view encoded, std::string_view password) const;
    // Spends the time of one verification, for answers that must not reveal that an account is
    // missing.
    void verify_nothing(std::string_view password) const;
    bool needs_rehash(std::string_view encoded) const;

  private:
    template <typename Job>
    auto on_pool(Job job) const -> decltype(job());
    void acquire_slot() const;  // throws HashingBusy
    void release_slot() const;

    PasswordCost cost_;
    std::size_t max_in_flight_;
    mutable std::mutex mutex_;
    mutable std::condition_variable slot_freed_;
    mutable std::size_t in_flight_ = 0;
    mutable bool someone_waits_ = false;
    mutable bool idle_ = true;  // the slots emptied with nobody waiting: a new busy run starts
    mutable std::chrono::steady_clock::time_point busy_since_;
    mutable boost::asio::thread_pool pool_;
    std::string dummy_;
};

}  // namespace morvalen::account
