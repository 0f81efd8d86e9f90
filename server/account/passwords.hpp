#pragma once
// Password hashing: argon2id (libsodium), encoded with its parameters so they can be raised later
// without invalidating stored hashes.

#include <string>
#include <string_view>

namespace morvalen::account {

struct PasswordCost {
    unsigned long long ops = 3;
    std::size_t memory = 12 * 1024 * 1024;  // bytes
};

class PasswordHasher {
  public:
    explicit PasswordHasher(PasswordCost cost = {});
    std::string hash(
        std::string_view password) const;  // throws std::runtime_error when out of memory
    bool verify(std::string_view encoded, std::string_view password) const;
    // Spends the time of one verification, for answers that must not reveal that an account is
    // missing.
    void verify_nothing(std::string_view password) const;
    bool needs_rehash(std::string_view encoded) const;

  private:
    PasswordCost cost_;
    std::string dummy_;
};

}  // namespace morvalen::account
