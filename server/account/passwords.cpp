#include "account/passwords.hpp"

#include <sodium.h>

#include <boost/asio/post.hpp>
#include <future>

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

template <typename Job>
auto PasswordHasher::on_pool(Job job) const -> decltype(job()) {
    if (in_flight_.fetch_add(1) >= max_in_flight_) {
        in_flight_.fetch_sub(1);
        throw HashingBusy();
    }
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    boost::asio::post(pool_, [&task, this] {
        task();
        in_flight_.fetch_sub(1);
    });
    // The task lives on this stack frame until the future is ready, which is after it ran.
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
