#pragma once
// Password hashing: argon2id (libsodium), encoded with its parameters so they can be raised later
// without invalidating stored hashes.
//
// Hashing runs on threads of its own, never more than a fixed number of hashes in flight: a burst
// of sign-ins would otherwise fill the shared worker pool with 40 ms jobs and every chat request
// would wait behind them. A hash past the limit is refused (HashingBusy), so the caller answers
// "busy" instead of queueing. A short burst (a few people signing up at once) is let through: one
// caller at a time may wait for a slot while the hashing has been busy for less than half a
// second; a longer run means a flood, and then every hash past the limit is refused at once.
//
// The calls are coroutines: the worker that awaits one is free for other work (chat requests)
// while the hash waits for a slot or runs, and the caller resumes on its own executor afterwards.
//
// Thread-safety: every method may be called from any thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    boost::asio::awaitable<std::string> hash(std::string password) const;
    boost::asio::awaitable<bool> verify(std::string encoded, std::string password) const;
    // Spends the time of one verification, for answers that must not reveal that an account is
    // missing.
    boost::asio::awaitable<void> verify_nothing(std::string password) const;
    bool needs_rehash(std::string_view encoded) const;

  private:
    // Resumes a caller waiting for a slot: true when it got one, false when it was refused.
    using SlotWaiter = std::function<void(bool)>;

    template <typename Job>
    auto on_pool(Job job) const -> boost::asio::awaitable<decltype(job())>;
    boost::asio::awaitable<void> acquire_slot() const;  // throws HashingBusy
    void request_slot(SlotWaiter waiter) const;
    void release_slot() const;

    PasswordCost cost_;
    std::size_t max_in_flight_;
    mutable std::mutex mutex_;
    mutable std::size_t in_flight_ = 0;
    mutable SlotWaiter waiter_;            // the one caller waiting for a slot, if any
    mutable std::uint64_t waiter_id_ = 0;  // tells a stale deadline from the current waiter's
    mutable bool idle_ = true;  // the slots emptied with nobody waiting: a new busy run starts
    mutable std::chrono::steady_clock::time_point busy_since_;
    mutable boost::asio::thread_pool pool_;
    std::string dummy_;
};

}  // namespace morvalen::account
