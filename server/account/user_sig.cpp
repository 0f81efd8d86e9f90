#include "account/user_sig.hpp"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <stdexcept>

namespace morvalen::account {

namespace {
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

UserSigner::UserSigner(std::string secret, std::int64_t app_id, std::int64_t lifetime_seconds)
    : secret_(std::move(secret)), app_id_(app_id), lifetime_(lifetime_seconds) {
    if (secret_.size() < 32)
        throw std::invalid_argument("user signature secret is too short");
    if (lifetime_ <= 0)
        throw std::invalid_argument("user signature lifetime must be positive");
}

std::string UserSigner::mac(std::int64_t app_id, std::string_view user_id,
                            std::int64_t expiry) const {
    const std::string message =
        std::to_string(app_id) + "\n" + std::string(user_id) + "\n" + std::to_string(expiry);
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret_.data()),
                                secret_.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    crypto_auth_hmacsha256_final(&state, out);
    char encoded[sodium_base64_ENCODED_LEN(sizeof out, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(encoded, sizeof encoded, out, sizeof out,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return encoded;
}

IssuedSig UserSigner::issue(std::string_view user_id) const {
    return issue_at(user_id, unix_now());
}

IssuedSig UserSigner::issue_at(std::string_view user_id, std::int64_t now) const {
    const std::int64_t expiry = now + lifetime_;
    return {"v1." + std::to_string(expiry) + "." + mac(app_id_, user_id, expiry), expiry};
}

SigCheck UserSigner::verify(std::int64_t app_id, std::string_view user_id,
                            std::string_view sig) const {
    return verify_at(app_id, user_id, sig, unix_now());
}

SigCheck UserSigner::verify_at(std::int64_t app_id, std::string_view user_id, std::string_view sig,
                               std::int64_t now) const {
    if (!sig.starts_with("v1.") || user_id.empty())
        return SigCheck::bad;
    sig.remove_prefix(3);
    const auto dot = sig.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 19)
        return SigCheck::bad;
    std::int64_t expiry = 0;
    const auto [end, ec] = std::from_chars(sig.data(), sig.data() + dot, expiry);
    if (ec != std::errc{} || end != sig.data() + dot)
        return SigCheck::bad;
    const std::string expected = mac(app_id, user_id, expiry);
    const std::string_view given = sig.substr(dot + 1);
    if (given.size() != expected.size() ||
        sodium_memcmp(given.data(), expected.data(), expected.size()) != 0)
        return SigCheck::bad;
    return expiry <= now ? SigCheck::expired : SigCheck::ok;
}

}  // namespace morvalen::account
