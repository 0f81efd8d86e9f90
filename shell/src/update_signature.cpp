/*
 * Signs update files and checks their signatures with libsodium's multi-part API. Both directions
 * send the file through hash_file between crypto_sign_init and the final call, so they always
 * cover the same bytes. Checking reports problems as text, while signing throws.
 */
#include "update_signature.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace morvalen {
namespace {

// sodium_init may be called repeatedly: it returns 1 when the library is already set up, and only
// a negative value is a failure.
void ensure_sodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

// Feeds the file to `state`; false when it cannot be read.
bool hash_file(crypto_sign_state& state, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count. For a file of 1 MiB plus 5 bytes, the second pass hashes 5 bytes and then the loop
    // ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got > 0) {
            crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                               static_cast<unsigned long long>(got));
        }
    }
    // Tells the end of the file from a read error, after which the hash would cover only part of
    // it.
    return in.eof();
}

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

std::string check_update_signature(const std::filesystem::path& file,
                                   const std::filesystem::path& signature_file,
                                   const std::array<unsigned char, 32>& public_key) {
    ensure_sodium();
    std::ifstream sig_in(signature_file, std::ios::binary);
    if (!sig_in)
        return "the installer has no signature (" + signature_file.string() + " is missing)";
    std::string text((std::istreambuf_iterator<char>(sig_in)), std::istreambuf_iterator<char>());

    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // Exactly 64 bytes means the raw form; the Base64 text of 64 bytes is 88 characters long, so
    // the two cannot be confused. Raw bytes are not trimmed, since the last one may happen to
    // equal a space or line feed.
    if (text.size() == signature.size()) {
        std::copy(text.begin(), text.end(), signature.begin());
    } else {
        while (!text.empty() && is_space(text.back()))
            text.pop_back();
        std::size_t len = 0;
        // Decoding fails on foreign characters and on more than 64 bytes; the length comparison
        // catches a shorter result.
        if (sodium_base642bin(signature.data(), signature.size(), text.data(), text.size(),
                              " \n\r\t", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
            len != signature.size()) {
            return "the installer's signature file is malformed";
        }
    }

    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!hash_file(state, file))
        return "the installer could not be read for its signature check";
    if (crypto_sign_final_verify(&state, signature.data(), public_key.data()) != 0) {
        return "the installer's signature does not match the publisher's key";
    }
    return {};
}

std::array<unsigned char, 64> sign_update_file(const std::filesystem::path& file,
                                               const std::array<unsigned char, 64>& secret_key) {
    ensure_sodium();
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!hash_file(state, file))
        throw std::runtime_error("cannot read " + file.string());
    std::array<unsigned char, 64> signature{};
    crypto_sign_final_create(&state, signature.data(), nullptr, secret_key.data());
    return signature;
}

}  // namespace morvalen
