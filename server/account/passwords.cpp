#include "account/passwords.hpp"

#include <sodium.h>

#include <stdexcept>

namespace morvalen::account {

PasswordHasher::PasswordHasher(PasswordCost cost) : cost_(cost) {
    dummy_ = hash("morvalen");
}

std::string PasswordHasher::hash(std::string_view password) const {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost_.ops, cost_.memory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool PasswordHasher::verify(std::string_view encoded, std::string_view password) const {
    const std::string stored(encoded);
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

void PasswordHasher::verify_nothing(std::string_view password) const {
    [[maybe_unused]] const bool ignored = verify(dummy_, password);
}

bool PasswordHasher::needs_rehash(std::string_view encoded) const {
    const std::string stored(encoded);
    return crypto_pwhash_str_needs_rehash(stored.c_str(), cost_.ops, cost_.memory) != 0;
}

}  // namespace morvalen::account
