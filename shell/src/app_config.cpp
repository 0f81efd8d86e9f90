/*
 * Checks the build settings and derives the AppConfig from them, the updater's endpoint included.
 * The first malformed setting throws, so a caller gets a complete configuration or none.
 */
#include "app_config.hpp"

#include <sodium.h>

#include <regex>
#include <stdexcept>

#include "build_settings.hpp"

namespace morvalen {

BuildSettings compiled_build_settings() {
    return {std::string(build_settings::kPublisher), std::string(build_settings::kUpdateHost),
            std::string(build_settings::kUpdaterPublicKey), std::string(build_settings::kVersion)};
}

AppConfig make_app_config(const BuildSettings& settings) {
    AppConfig config;
    config.publisher = settings.publisher;
    static const std::regex kVersionPattern(R"(^[0-9]+\.[0-9]+\.[0-9]+$)");
    if (!std::regex_match(settings.version, kVersionPattern))
        throw std::invalid_argument("the version build setting must be three dotted numbers");
    config.version = settings.version;

    std::string host = settings.update_host;
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    if (host.rfind("https://", 0) != 0 && host.rfind("http://", 0) != 0) {
        throw std::invalid_argument(
            "the update host build setting must start with https:// or http://");
    }
    config.update_host = host;

    if (!settings.updater_public_key.empty()) {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
        std::array<unsigned char, 32> key{};
        std::size_t key_len = 0;
        const std::string& b64 = settings.updater_public_key;
        // 32 bytes take 11 groups of up to three, and 11 * 4 = 44 characters. The length alone is
        // not enough: 44 characters ending in two padding signs hold only 31 bytes, which the
        // key_len check refuses.
        if (b64.size() != 44 ||
            sodium_base642bin(key.data(), key.size(), b64.data(), b64.size(), nullptr, &key_len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
            key_len != key.size()) {
            throw std::invalid_argument(
                "the updater public key build setting is not the Base64 text of a 32-byte key");
        }
        config.updater_public_key = key;
    }

    config.facility_settings = {
        {"updater",
         {{"endpoints", {host + "/upgrade/{{platform}}.json"}},
          {"pubkey", settings.updater_public_key}}},
    };
    return config;
}

}  // namespace morvalen
