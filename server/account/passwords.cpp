#include "account/passwords.hpp"

#include <sodium.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>

namespace morvalen::account {

namespace {

std::string hash_now(const PasswordCost& cost, std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops, cost.memory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verify_now(const std::string& encoded, std::string_view password) {
    return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

}  // namespace

PasswordHasher::PasswordHasher(PasswordCost cost, HashingLimits limits)
    : cost_(cost),
      max_in_flight_(std::max<std::size_t>(1, limits.max_in_flight)),
      pool_(std::max(1u, limits.threads)),
      dummy_(hash_now(cost, "morvalen")) {}

PasswordHasher::~PasswordHasher() {
    pool_.join();
}

namespace {
// How long hashing may stay saturated before a burst counts as a flood (see passwords.hpp).
constexpr auto kBurstAllowance = std::chrono::milliseconds(500);
}  // namespace

void PasswordHasher::acquire_slot() const {
    std::unique_lock lock(mutex_);
    if (in_flight_ < max_in_flight_) {
        if (idle_)
            busy_since_ = std::chrono::steady_clock::now();
        idle_ = false;
        ++in_flight_;
        return;
    }
    const auto deadline = busy_since_ + kBurstAllowance;
    if (someone_waits_ || std::chrono::steady_clock::now() >= deadline)
        throw HashingBusy();
    someone_waits_ = true;
    const bool freed =
        slot_freed_.wait_until(lock, deadline, [this] { return in_flight_ < max_in_flight_; });
    someone_waits_ = false;
    if (!freed) {
        if (in_flight_ == 0)
            idle_ = true;
        throw HashingBusy();
    }
    ++in_flight_;  // the busy run goes on: a waiter took the slot over
}

void PasswordHasher::release_slot() const {
    {
        const std::lock_guard lock(mutex_);
        if (--in_flight_ == 0 && !someone_waits_)
            idle_ = true;
    }
    slot_freed_.notify_one();
}

template <typename Job>
auto PasswordHasher::on_pool(Job job) const -> decltype(job()) {
    acquire_slot();
    // The slot is given back before the result is, so that the caller's next hash finds it free.
    // The promise is shared with the pool thread: its state must outlive the last touch there.
    using Result = decltype(job());
    auto promise = std::make_shared<std::promise<Result>>();
    auto result = promise->get_future();
    boost::asio::post(pool_, [promise, &job, this] {
        try {
            Result value = job();
            release_slot();
            promise->set_value(std::move(value));
        } catch (...) {
            release_slot();
            promise->set_exception(std::current_exception());
        }
    });
    return result.get();
}

std::string PasswordHasher::hash(std::string_view password) const {
    return on_pool([&] { return hash_now(cost_, password); });
}

bool PasswordHasher::verify(std::string_view encoded, std::string_view password) const {
    const std::string stored(encoded);
    return on_pool([&] { return verify_now(stored, password); });
}

void PasswordHasher::verify_nothing(std::string_view password) const {
    [[maybe_unused]] const bool ignored = verify(dummy_, password);
}

bool PasswordHasher::needs_rehash(std::string_view encoded) const {
    const std::string stored(encoded);
    return crypto_pwhash_str_needs_rehash(stored.c_str(), cost_.ops, cost_.memory) != 0;
}

}  // namespace morvalen::account
