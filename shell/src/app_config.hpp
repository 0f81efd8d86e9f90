// The configuration compiled into the program: identity, the main window, the facility settings
// and the build settings (publisher, update host, updater public key).
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace morvalen {

// The origin every interface page has. The chat server's CORS configuration must allow it.
inline constexpr std::string_view kAppScheme = "morvalen";
inline constexpr std::string_view kAppOrigin = "morvalen://app";
inline constexpr std::string_view kStartUrl = "morvalen://app/index.html";

struct BuildSettings {
    std::string publisher;
    std::string update_host;         // scheme and host, no trailing "/": "https://example.com"
    std::string updater_public_key;  // Base64 of a 32-byte Ed25519 key; empty: updates refused
    std::string version = "3.0.2";   // dotted numbers; what the interface compares with updates
};

// The values chosen when the program was configured (CMake cache variables).
BuildSettings compiled_build_settings();

struct WindowConfig {
    std::string label = "main";
    std::string title = "Morvalen";
    std::string start_url{kStartUrl};
    int width = 1200;
    int height = 800;
    int min_width = 800;
    int min_height = 600;
    bool centred = true;
    bool resizable = true;
    bool decorations = true;
    std::array<std::uint8_t, 4> background_rgba = {255, 255, 255, 255};
};

struct AppConfig {
    std::string product_name = "Morvalen";
    std::string version = "3.0.2";
    std::string identifier = "com.vornhallex.morvalen";
    std::string description = "Morvalen - 简洁纯粹的聊天工具";
    std::string publisher;
    WindowConfig main_window;
    std::string update_host;
    // Settings per facility; only the updater has a section.
    nlohmann::json facility_settings;
    std::optional<std::array<unsigned char, 32>> updater_public_key;

    // Where `fetch_update_config` reads the update configuration document.
    std::string update_config_url() const { return update_host + "/upgrand/appconfig.json"; }
};

// Throws std::invalid_argument naming the bad setting (never its value) when a setting is
// malformed: a public key that is not Base64 of 32 bytes, an update host that is not http(s), a
// version that is not three dotted numbers.
AppConfig make_app_config(const BuildSettings& settings);

}  // namespace morvalen
