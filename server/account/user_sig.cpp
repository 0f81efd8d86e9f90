#include "account/user_sig.hpp"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <optional>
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

std::string UserSigner::mac(std::int64_t app_id, std::string_view user_id, std::int64_t generation,
                            std::int64_t expiry) const {
    const std::string message = std::to_string(app_id) + "\n" + std::string(user_id) + "\n" +
                                std::to_string(generation) + "\n" + std::to_string(expiry);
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

namespace {
constexpr std::string_view kVersion = "v2.";
constexpr std::size_t kMaxNumberDigits = 19;

// Reads "<digits>." off the front of `text`; nothing when it is not there.
std::optional<std::int64_t> take_number(std::string_view& text) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > kMaxNumberDigits)
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + dot, value);
    if (ec != std::errc{} || end != text.data() + dot || value < 0)
        return std::nullopt;
    text.remove_prefix(dot + 1);
    return value;
}
}  // namespace

IssuedSig UserSigner::issue(std::string_view user_id, std::int64_t generation) const {
    return issue_at(user_id, generation, unix_now());
}

IssuedSig UserSigner::issue_at(std::string_view user_id, std::int64_t generation,
                               std::int64_t now) const {
    const std::int64_t expiry = now + lifetime_;
    return {std::string(kVersion) + std::to_string(generation) + "." + std::to_string(expiry) +
                "." + mac(app_id_, user_id, generation, expiry),
            expiry};
}

SigVerdict UserSigner::verify(std::int64_t app_id, std::string_view user_id,
                              std::string_view sig) const {
    return verify_at(app_id, user_id, sig, unix_now());
}

SigVerdict UserSigner::verify_at(std::int64_t app_id, std::string_view user_id,
                                 std::string_view sig, std::int64_t now) const {
    if (!sig.starts_with(kVersion) || user_id.empty())
        return {};
    sig.remove_prefix(kVersion.size());
    const auto generation = take_number(sig);
    if (!generation)
        return {};
    const auto expiry = take_number(sig);
    if (!expiry)
        return {};
    const std::string expected = mac(app_id, user_id, *generation, *expiry);
    if (sig.size() != expected.size() ||
        sodium_memcmp(sig.data(), expected.data(), expected.size()) != 0)
        return {};
    return {*expiry <= now ? SigCheck::expired : SigCheck::ok, *generation};
}

}  // namespace morvalen::account
