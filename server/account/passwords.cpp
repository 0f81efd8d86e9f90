#include "account/passwords.hpp"

#include <sodium.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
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

void PasswordHasher::request_slot(SlotWaiter waiter) const {
    std::unique_lock lock(mutex_);
    if (in_flight_ < max_in_flight_) {
        if (idle_)
            busy_since_ = std::chrono::steady_clock::now();
        idle_ = false;
        ++in_flight_;
        lock.unlock();
        waiter(true);
        return;
    }
    const auto deadline = busy_since_ + kBurstAllowance;
    if (waiter_ || std::chrono::steady_clock::now() >= deadline) {
        lock.unlock();
        waiter(false);
        return;
    }
    waiter_ = std::move(waiter);
    const std::uint64_t id = ++waiter_id_;
    lock.unlock();
    // The deadline's timer only runs a few instructions, so the hashing threads can keep it.
    auto timer = std::make_shared<boost::asio::steady_timer>(pool_, deadline);
    timer->async_wait([this, timer, id](const boost::system::error_code&) {
        std::unique_lock expired(mutex_);
        if (!waiter_ || waiter_id_ != id)
            return;  // that waiter got its slot in time
        SlotWaiter refused = std::move(waiter_);
        waiter_ = nullptr;
        if (in_flight_ == 0)
            idle_ = true;
        expired.unlock();
        refused(false);
    });
}

void PasswordHasher::release_slot() const {
    std::unique_lock lock(mutex_);
    if (waiter_) {
        // The busy run goes on: the waiter takes the slot over.
        SlotWaiter granted = std::move(waiter_);
        waiter_ = nullptr;
        lock.unlock();
        granted(true);
        return;
    }
    if (--in_flight_ == 0)
        idle_ = true;
}

boost::asio::awaitable<void> PasswordHasher::acquire_slot() const {
    const bool granted =
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
            [this](auto handler) {
                // The waiter may be resumed from a hashing thread or a timer: the coroutine goes on
                // on its own executor, never on the thread that freed the slot.
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                request_slot([shared](bool got) {
                    const auto executor = boost::asio::get_associated_executor(*shared);
                    boost::asio::post(executor, [shared, got] { (*shared)(got); });
                });
            },
            boost::asio::use_awaitable);
    if (!granted)
        throw HashingBusy();
}

template <typename Job>
auto PasswordHasher::on_pool(Job job) const -> boost::asio::awaitable<decltype(job())> {
    using Result = decltype(job());
    co_await acquire_slot();
    // The slot is given back before the result is, so that the caller's next hash finds it free.
    co_return co_await boost::asio::co_spawn(
        pool_,
        [this, job = std::move(job)]() -> boost::asio::awaitable<Result> {
            try {
                Result value = job();
                release_slot();
                co_return value;
            } catch (...) {
                release_slot();
                throw;
            }
        },
        boost::asio::use_awaitable);
}

boost::asio::awaitable<std::string> PasswordHasher::hash(std::string password) const {
    co_return co_await on_pool([this, &password] { return hash_now(cost_, password); });
}

boost::asio::awaitable<bool> PasswordHasher::verify(std::string encoded,
                                                    std::string password) const {
    co_return co_await on_pool([&encoded, &password] { return verify_now(encoded, password); });
}

boost::asio::awaitable<void> PasswordHasher::verify_nothing(std::string password) const {
    [[maybe_unused]] const bool ignored = co_await verify(dummy_, std::move(password));
}

bool PasswordHasher::needs_rehash(std::string_view encoded) const {
    const std::string stored(encoded);
    return crypto_pwhash_str_needs_rehash(stored.c_str(), cost_.ops, cost_.memory) != 0;
}

}  // namespace morvalen::account
